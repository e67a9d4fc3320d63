import type { Fragment } from '../fragment';

// Words of the administration screens that the start-up page and several areas share.
export const administration: Fragment = {
  fr: {
    loginBusy: "Connexion en cours…",
    setupBusy: "Création de l’administrateur…",
    recoveryExplain: "La récupération passe par un administrateur ou le support, après vérification de votre identité et de vos droits. Cette aide ne modifie aucune donnée et n’envoie aucun e-mail automatiquement.",
    importBusy: "Import en cours… Ne fermez pas cet écran.",
    role: "Rôle",
    identity: "Identité",
    close: "Fermer",
  },
  ar: {
    loginBusy: "جارٍ تسجيل الدخول…",
    setupBusy: "جارٍ إنشاء المدير…",
    recoveryExplain: "تتم الاستعادة عبر مدير أو الدعم بعد التحقق من هويتك وصلاحياتك. هذه المساعدة لا تغيّر البيانات ولا ترسل بريداً تلقائياً.",
    importBusy: "جارٍ الاستيراد… لا تغلق هذه الشاشة.",
    role: "الدور",
    identity: "الهوية",
    close: "إغلاق",
  },
};
