import type { Fragment } from '../fragment';

// Master data, access, settings, import and backup screens.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const administration: Fragment = {
  fr: {
    w5LoginBusy: "Connexion en cours…",
    w5SetupBusy: "Création de l’administrateur…",
    w5RecoveryExplain: "La récupération passe par un administrateur ou le support, après vérification de votre identité et de vos droits. Cette aide ne modifie aucune donnée et n’envoie aucun e-mail automatiquement.",
    w5ImportBusy: "Import en cours… Ne fermez pas cet écran.",
  },
  ar: {
    w5LoginBusy: "جارٍ تسجيل الدخول…",
    w5SetupBusy: "جارٍ إنشاء المدير…",
    w5RecoveryExplain: "تتم الاستعادة عبر مدير أو الدعم بعد التحقق من هويتك وصلاحياتك. هذه المساعدة لا تغيّر البيانات ولا ترسل بريداً تلقائياً.",
    w5ImportBusy: "جارٍ الاستيراد… لا تغلق هذه الشاشة.",
  },
};
