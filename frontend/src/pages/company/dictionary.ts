import type { Fragment } from '../../i18n';

// The company page.
export const company_fragment: Fragment = {
  fr: {
    companyName: "Raison sociale",
    billing: "Documents et coordonnées bancaires",
    companySaved: "Entreprise enregistrée",
    logoHelp: "PNG ou JPEG, 300 Ko maximum.",
    logoError: "Choisissez un logo PNG ou JPEG de 300 Ko maximum.",
    replaceLogo: "Choisir ou remplacer le logo",
  },
  ar: {
    companyName: "الاسم التجاري",
    billing: "المستندات والبيانات البنكية",
    companySaved: "تم حفظ بيانات الشركة",
    logoHelp: "PNG أو JPEG، بحد أقصى 300 كيلوبايت.",
    logoError: "اختر شعاراً بصيغة PNG أو JPEG لا يتجاوز 300 كيلوبايت.",
    replaceLogo: "اختيار الشعار أو استبداله",
  },
};
