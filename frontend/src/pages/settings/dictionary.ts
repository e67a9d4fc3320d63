import type { Fragment } from '../../i18n';

// The settings page and its tabs.
export const settings_fragment: Fragment = {
  fr: {
    saveScope: "Enregistrer applique les paramètres commerciaux modifiés, y compris ceux des autres onglets.",
    settingsSaved: "Paramètres enregistrés",
    taxSaved: "Taux de TVA enregistré",
    methodSaved: "Mode de paiement enregistré",
    protectedSettings: "Les valeurs utilisées restent protégées pour préserver les documents historiques. Les modifications de numérotation concernent uniquement les prochains documents.",
  },
  ar: {
    saveScope: "يطبّق الحفظ الإعدادات التجارية المعدّلة، بما فيها إعدادات علامات التبويب الأخرى.",
    settingsSaved: "تم حفظ الإعدادات",
    taxSaved: "تم حفظ نسبة الضريبة",
    methodSaved: "تم حفظ طريقة الدفع",
    protectedSettings: "تبقى القيم المستخدمة محمية للحفاظ على المستندات السابقة. تسري تعديلات الترقيم على المستندات القادمة فقط.",
  },
};
