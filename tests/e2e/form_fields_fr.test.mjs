// Dates, amounts, a long client name and the logo button on the forms, in the real program in French.
import { form_fields } from './form_fields_support.mjs';

await form_fields('fr');
console.log('e2e form fields fr: ok');
