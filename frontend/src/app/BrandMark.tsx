import { product_mark_url } from '../lib/product_mark';

// The product mark beside the word mark; the whole block reads left to right in both languages.
export function BrandMark({ size = 38, className = 'startup-brand-mark' }: { size?: number; className?: string }) {
  return (
    <div className={className} dir="ltr" role="img" aria-label="Tavmir Quillance Vexa">
      <img className="brand-symbol" src={product_mark_url} width={size} height={size} alt="" />
      <span className="brand-word" aria-hidden="true">
        TAVMIR <span>QUILLANCE VEXA</span>
      </span>
    </div>
  );
}
