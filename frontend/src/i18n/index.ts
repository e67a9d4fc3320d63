export { dictionary_ar, dictionary_fr, install_fragments, installed_fragments, merge_fragments, type Dictionary } from './dictionaries';
export type { Fragment } from './fragment';
export {
  LANGUAGE_STORAGE_KEY,
  apply_language,
  current_language,
  set_language,
  subscribe_language,
  useLanguage,
  type LanguageCode,
} from './language';
export { plural_category, type PluralCategory } from './plural';
export { carry_text, fill_placeholders, lookup, translate, translate_in, useTranslation, type TranslateFn, type TranslateValues } from './translate';
export { error_code_of, error_message_of, error_message_table } from './errors';
