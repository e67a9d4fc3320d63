import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../app/dictionary';
import { set_language } from '../i18n';
import '../styles.css';
import { Gallery } from './Gallery';

// Test page only (built with --mode gallery into dist-gallery/, never embedded in the product).
// ?theme=dark selects the dark theme, ?lang=ar Arabic, ?dialog=open shows the confirmation dialog.
const params = new URLSearchParams(window.location.search);
document.documentElement.setAttribute('data-theme', params.get('theme') === 'dark' ? 'dark' : 'light');
set_language(params.get('lang') === 'ar' ? 'ar' : 'fr');

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Gallery dialogOpen={params.get('dialog') === 'open'} />
    </StrictMode>,
  );
}
