import type { ReactNode } from 'react';

// Numbers, amounts, references and dates keep their left-to-right order inside Arabic text.
export function Identifier({ children }: { children?: ReactNode }) {
  return (
    <bdi dir="ltr" className="ux-identifier">
      {children}
    </bdi>
  );
}
