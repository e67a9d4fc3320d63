import { useEffect, useRef, useState } from 'react';
import { use_shell } from '../../lib';

// Asks an operation for a preview a short while after the last change of its arguments. A newer
// change cancels the pending call and clears the shown answer; an answer to older arguments is
// dropped; failures are ignored. A null argument object asks for nothing.
export function use_delayed_preview<T = unknown>(operation: string, args: Record<string, unknown> | null, delay: number): T | null {
  const { run } = use_shell();
  const [reply, set_reply] = useState<T | null>(null);
  const sequence = useRef(0);
  const text = args === null ? '' : JSON.stringify(args);

  useEffect(() => {
    sequence.current += 1;
    const mine = sequence.current;
    set_reply(null);
    if (text === '') return;
    const timer = window.setTimeout(() => {
      run<T>(operation, JSON.parse(text) as Record<string, unknown>).then(
        (answer) => {
          if (sequence.current === mine) set_reply(answer);
        },
        () => {},
      );
    }, delay);
    return () => window.clearTimeout(timer);
    // run changes with the signed-in user only.
  }, [operation, text, delay]);

  return reply;
}
