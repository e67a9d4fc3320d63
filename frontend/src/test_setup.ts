import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import './app/dictionary';
import { set_language } from './i18n';

afterEach(() => {
  cleanup();
  set_language('fr');
  document.documentElement.removeAttribute('dir');
  document.body.style.overflow = '';
});
