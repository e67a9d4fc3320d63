import { describe, expect, it } from 'vitest';
import { dictionary_ar, dictionary_fr } from '../dictionaries';

// Every key the interface's dictionaries must hold, slice by slice in merge order. A key that two
// slices share is listed under both. A missing key shows as itself on screen, and only on the
// screen that uses it, so the whole list is checked here in both languages.
const REQUIRED_KEYS: ReadonlyArray<{ slice: string; keys: readonly string[] }> = [
  {
    slice: 'cross-links between orders and delivery notes',
    keys: [
      'cxListOpen', 'cxListActions', 'cxListResults', 'cxDiscountAmount', 'cxDraftQuantities', 'cxOrderSubtitle',
      'cxDeliverySubtitle', 'cxProgress', 'cxProgressTable', 'cxThisDelivery', 'cxCommercial', 'cxCreateDelivery', 'cxManual',
      'cxHistory', 'cxHistoryCount', 'cxHistoryEmpty', 'cxUnavailable', 'cxRestricted', 'cxProgressEmpty', 'cxComplete',
      'cxPartial', 'cxPending', 'cxClosed', 'cxProgressHelp', 'cxInvoicing', 'cxInvoiceUnknown', 'cxInvoiceRestricted',
      'cxInvoiceUnclaimed', 'cxInvoiceReserved', 'cxInvoiceValidated', 'cxOpenInvoice', 'cxReception', 'cxOtherActions'
    ],
  },
  {
    slice: 'creation editors',
    keys: [
      'editorNewOrder', 'editorNewDelivery', 'editorOrderIntro', 'editorDeliveryIntro', 'editorGeneral', 'editorOrderToDeliver',
      'editorChooseOrderHelp', 'editorSelectFirst', 'editorDeliveryInformation', 'editorDeliveryLines', 'editorDeliveryLinesHelp',
      'editorThisQuantity', 'editorCumulative', 'editorContextUnavailable', 'editorNotesSection', 'editorTotalsPending'
    ],
  },
  {
    slice: 'invoicing from delivery notes',
    keys: [
      'diTitle', 'diNew', 'diBillThis', 'diSourceBC', 'diLines', 'diImmutable', 'diPolicy', 'diSelect', 'diEmpty',
      'diInvoiceData', 'diPreviewTotal', 'diPreviewOnly', 'diCreate', 'diValidate', 'diRelease', 'diReacquire', 'diReason',
      'diOpen', 'diConfirm', 'diConfirmValidation', 'diConfirmRelease', 'diDiscard', 'diConfirmDiscard', 'diState_reserved',
      'diState_released', 'diState_validated'
    ],
  },
  {
    slice: 'sales orders',
    keys: [
      'ordersClosed', 'ordersOutput', 'ordersPreviewDocument', 'ordersExportPdf', 'ordersPrint', 'ordersOutputBusy',
      'ordersHtmlReady', 'ordersOutputCancelled', 'ordersPdfSaved', 'ordersPrintOpened', 'ordersHtmlOnly', 'ordersClosePreview',
      'ordersCreate', 'ordersEdit', 'ordersCancel', 'ordersSave', 'ordersChoose', 'ordersLines', 'ordersLine', 'ordersLineType',
      'ordersDescriptive', 'ordersProduct', 'ordersService', 'ordersItem', 'ordersDescription', 'ordersUnit', 'ordersUp',
      'ordersDown', 'ordersRemove', 'ordersAddLine', 'ordersPreview', 'ordersPreviewLoading', 'ordersInvalid',
      'ordersConflictHelp', 'ordersReload', 'ordersConfirm', 'ordersConfirmBody', 'ordersConfirmCancel', 'ordersConvert',
      'ordersConvertBody', 'ordersRouteOrder', 'ordersRouteInvoice', 'ordersOpenExisting', 'ordersCreatedNoView',
      'ordersSourceReadOnly', 'orders', 'ordersReadOnly', 'ordersUnnumbered', 'ordersDraft', 'ordersConfirmed', 'ordersCustomer',
      'ordersDate', 'ordersNumber', 'ordersStatus', 'ordersTotal', 'ordersSearch', 'ordersAll', 'ordersFrom', 'ordersTo',
      'ordersSort', 'ordersDescending', 'ordersEmpty', 'ordersRetry', 'ordersBack', 'ordersDetails', 'ordersSnapshot',
      'ordersCompany', 'ordersSource', 'ordersQuantity', 'ordersPrice', 'ordersDiscount', 'ordersTax', 'ordersNet', 'ordersVat',
      'ordersNotes', 'ordersConditions', 'ordersPrevious', 'ordersNext', 'ordersPage', 'ordersExpected', 'ordersOrigin',
      'ordersLoading', 'ordersOpen', 'ordersPermissionManage', 'ordersPermissionConfirm'
    ],
  },
  {
    slice: 'delivery notes',
    keys: [
      'deliveryCompany', 'deliveries', 'deliveryDenied', 'deliveryNew', 'deliveryEdit', 'deliveryDraft', 'deliveryDraftNotice',
      'deliveryFindBC', 'deliveryBC', 'deliveryChoose', 'deliveryNoEligible', 'deliveryLoading', 'deliveryPrevious',
      'deliveryNext', 'deliveryRetry', 'deliveryDate', 'deliveryLines', 'deliverySelect', 'deliveryDescription',
      'deliveryRemaining', 'deliveryQuantity', 'deliveryInvalid', 'deliveryNotes', 'deliveryBack', 'deliverySave',
      'deliveryStale', 'deliveryReload', 'deliveryState_draft', 'deliveryState_confirmed', 'deliveryState_cancelled',
      'deliveryState_reversed', 'deliveryOpenBC', 'deliveryRecipient', 'deliveryReceived', 'deliveryCapacity',
      'deliveryReference', 'deliveryQuantitiesNotice', 'deliveryUnit', 'deliveryOrdered', 'deliveryEffective', 'deliveryClosed',
      'deliveryNothingRemaining', 'deliveryRemainingAvailable', 'deliveryAction_confirm', 'deliveryAction_cancel',
      'deliveryAction_reverse', 'deliveryAction_close_remaining', 'deliveryHistory', 'deliveryConfirmNotice',
      'deliveryCloseNotice', 'deliveryReasonNotice', 'deliveryReason', 'deliveryProceed', 'deliverySearch', 'deliveryStatus',
      'deliveryAll', 'deliverySort', 'deliverySort_date', 'deliverySort_number', 'deliverySort_status', 'deliveryDirection',
      'deliveryDesc', 'deliveryAsc', 'deliveryEmpty', 'deliveryNumber', 'deliveryCustomer', 'deliveryOpen', 'deliveryOutput',
      'deliveryPreviewDocument', 'deliveryExportPdf', 'deliveryPrint', 'deliveryOutputBusy', 'deliveryHtmlReady',
      'deliveryOutputCancelled', 'deliveryPdfSaved', 'deliveryPrintOpened', 'deliveryHtmlOnly', 'deliveryClosePreview',
      'deliveryPermission_deliveries_manage', 'deliveryPermission_deliveries_confirm', 'deliveryPermission_deliveries_reverse',
      'deliveryPermission_orders_cancel'
    ],
  },
  {
    slice: 'master data, access, settings, import and backup screens',
    keys: [
      'w5RowValid', 'w5ExportPermission', 'w5AuditPermission', 'w5ImportRows', 'w5CompanyName', 'w5WillCreate', 'w5WillUpdate',
      'w5WillIgnore', 'w5SaveScope', 'w5LoginBusy', 'w5SetupBusy', 'w5Access', 'w5Role', 'w5PasswordChange', 'w5PasswordKeep',
      'w5Reconnect', 'w5SystemRole', 'w5CustomRole', 'w5SystemProtected', 'w5PermissionsHelp', 'w5Identity', 'w5Billing',
      'w5CompanySaved', 'w5UserSaved', 'w5RoleSaved', 'w5SettingsSaved', 'w5TaxSaved', 'w5MethodSaved', 'w5LogoHelp',
      'w5LogoError', 'w5ReplaceLogo', 'w5BackupZone', 'w5BackupExplain', 'w5RestoreZone', 'w5RestoreExplain', 'w5BackupDone',
      'w5BackupLocation', 'w5RecoveryExplain', 'w5ProtectedSettings', 'w5ImportBusy', 'w5ImportFileHelp', 'w5ImportFileError',
      'w5ImportSelected', 'w5ImportPolicy', 'w5ImportCompleted', 'w5ImportUpcoming', 'w5ImportErrors', 'w5ImportCurrent',
      'w5UnknownField', 'w5ImportReady', 'w5Close', 'w5NoPermissions', 'w5PermissionSales', 'w5PermissionCollections',
      'w5PermissionAnalysis', 'w5PermissionAdmin', 'w5PermissionGeneral'
    ],
  },
  {
    slice: 'reports and dashboard',
    keys: [
      'w4Exporting', 'w4VatBase', 'w4VatRate', 'w4ReportUnpaid', 'w4ReportOverdue', 'w4ReportOutstanding', 'w4Sales',
      'w4Collections', 'w4Analysis', 'w4ReportsSubtitle', 'w4ReceiptsNote', 'w4RevenueNote', 'w4TaxHelp', 'w4Results',
      'w4AppliedFilters', 'w4Period', 'w4AllData', 'w4PendingFilters', 'w4Exports', 'w4ExportError', 'w4ReportError',
      'w4ReportStart', 'w4AsOf', 'w4Revenue', 'w4RevenueContext', 'w4CashContext', 'w4BalanceContext', 'w4Overdue', 'w4Credits',
      'w4RecentBalance', 'w4RecentTotal', 'w4NoRecent', 'w4ReceivableContext', 'w4ReceivableCount', 'w4Day_one', 'w4Day_other',
      'w4OpenInvoices', 'w4ReportCount', 'w4PeriodInvoice'
    ],
  },
  {
    slice: 'document, payment and credit-note forms',
    keys: [
      'formDirtyTitle', 'formDirtyBody', 'formContinue', 'formLeave', 'formFinancialSummary', 'formCommercialTotals',
      'formPricing', 'formOptions', 'formSearchChoice', 'formNoChoiceResult', 'formDocument', 'formRemainingPayment',
      'formAmountInvalid', 'formCreditLimit', 'formOriginalQuantity', 'formCreditedQuantity', 'formCreditTotal',
      'formCreditRemaining', 'formValidateTitle', 'formConfirm', 'formSendBody', 'formConvertBody', 'formValidateBody',
      'formRemoveLine', 'formRemoveBody', 'formCatalogSaved', 'formQuoteSaved', 'formInvoiceSaved', 'formPaymentSaved',
      'formCreditSaved', 'formReverseTitle', 'formReverseBody', 'formLine', 'formDraftNumber'
    ],
  },
  {
    slice: 'shared interface texts',
    keys: [
      'pagination', 'uxPaymentUnpaid', 'uxNoExportResults', 'uxPdfSaved', 'uxCsvSaved', 'uxPrintOpened', 'uxDataUnavailable',
      'uxSwitchArabic', 'uxSwitchFrench', 'uxEnableDark', 'uxEnableLight', 'uxFilters', 'uxOf', 'uxActions', 'uxDaysOverdue',
      'uxCloseNotification', 'uxClientsSubtitle', 'uxSearchClients', 'uxResultCount', 'uxResultCount_zero', 'uxResultCount_one',
      'uxResultCount_two', 'uxResultCount_few', 'uxResultCount_many', 'uxResultCount_other', 'uxNoClients', 'uxNoClientsFound',
      'uxTryFilters', 'uxCreateFirstClient', 'uxClientActions', 'uxClientSaved', 'uxSaving', 'uxRequired', 'uxInvalidEmail',
      'uxInvalidField', 'uxFieldHelp', 'uxBusy'
    ],
  },
  {
    slice: 'list states and searches',
    keys: [
      'listZeroResults', 'listView', 'listCancellationDetails', 'listActionsFor', 'listProduct', 'listUserName', 'listRoleName',
      'listPermissionCount', 'listSystem', 'listCustom', 'listRoleUnavailable', 'listSearch_catalog', 'listSearch_users',
      'listSearch_roles', 'listSearch_documents', 'listSearch_payments', 'listPageSize', 'listEmpty_clients',
      'listNoResults_clients', 'listEmpty_catalog', 'listNoResults_catalog', 'listEmpty_users', 'listNoResults_users',
      'listEmpty_roles', 'listNoResults_roles', 'listEmpty_quotations', 'listNoResults_quotations', 'listEmpty_invoices',
      'listNoResults_invoices', 'listEmpty_credits', 'listNoResults_credits', 'listEmpty_payments', 'listNoResults_payments',
      'listEmpty_receivables', 'listNoResults_receivables', 'listEmpty_reports', 'listNoResults_reports', 'listSourceUnavailable',
      'listDocumentStatus', 'listPaymentStatus', 'listDueStatus', 'listPaymentDetails'
    ],
  },
  {
    slice: 'start-up page, shell, quick creation, subtitles, form sections, settings tabs',
    keys: [
      'loginPassword', 'signIn', 'newQuotation', 'newInvoice', 'newClient', 'newCatalog', 'newUser', 'newRole', 'resetFilters',
      'pageSummary', 'pageSummary_one', 'adminName', 'creditDocument', 'commercialActivity', 'collections', 'brandStatement',
      'brandDescription', 'adminSubtitle', 'loginSubtitle', 'confirmPassword', 'passwordMismatch', 'passwordHelp', 'showPassword',
      'hidePassword', 'forgotPassword', 'recoveryHelp', 'collapseSidebar', 'expandSidebar', 'closeNavigation', 'workspace',
      'startupRetry', 'subtitle_dashboard', 'subtitle_clients', 'subtitle_catalog', 'subtitle_quotations', 'subtitle_invoices',
      'subtitle_credits', 'subtitle_payments', 'subtitle_receivables', 'subtitle_reports', 'subtitle_company', 'subtitle_users',
      'subtitle_roles', 'subtitle_settings', 'subtitle_backup', 'documentInformation', 'documentLines', 'notesConditions',
      'identitySection', 'legalSection', 'contactSection', 'setupDone', 'emptyHelp', 'noMatchesHelp', 'settingsGeneral',
      'settingsDocuments', 'settingsNumbering', 'settingsTax', 'settingsPayments', 'settingsPrint', 'settingsAppearance'
    ],
  },
  {
    slice: 'result columns, report kinds, import wizard, commercial settings',
    keys: [
      'openRow', 'commercial_net_cents', 'commercial_tax_cents', 'commercial_total_cents', 'valid', 'date_start', 'date_end',
      'moreActions', 'importData', 'importClose', 'importFile', 'importPreview', 'importValidation', 'importDuplicates',
      'importResult', 'importTemplate', 'importChoose', 'importIgnore', 'importUpdate', 'importNew', 'importCommit',
      'importAtomic', 'importCreated', 'importUpdated', 'importIgnored', 'importErrors', 'importLine', 'importAction',
      'importDone', 'importHelp', 'noMatches', 'reportSelect', 'turnover', 'receipts', 'outstanding', 'unpaid', 'overdue',
      'products', 'vat', 'methods', 'clientsReport', 'reportsNote', 'reportClientNote', 'reportTaxNote', 'reportRun',
      'reportSummary', 'net_cents', 'tax_cents', 'total_cents', 'invoiced_net_cents', 'invoiced_tax_cents',
      'invoiced_total_cents', 'credited_net_cents', 'credited_tax_cents', 'credited_total_cents', 'credited_cents', 'paid_cents',
      'balance_cents', 'amount_cents', 'category', 'invoice_count', 'payment_count', 'client_id', 'item_id', 'operator',
      'commercialSettings', 'numbering', 'prefix', 'digits', 'includeYear', 'defaults', 'due_days', 'document_language', 'footer',
      'logoUse', 'orientation', 'portrait', 'landscape', 'paymentMethods', 'label_fr', 'label_ar', 'position', 'futureOnly',
      'copy', 'supportCopied', 'quickActions', 'next', 'previous', 'create', 'update', 'ignore', 'error', 'id', 'invoice',
      'credit', 'wallet'
    ],
  },
  {
    slice: 'payments, credit notes, due and payment states',
    keys: [
      'close', 'credited', 'reason', 'sourceInvoice', 'sourceQuote', 'paidAmount', 'creditAmount', 'netAfterCredits', 'dueSoon',
      'upcoming', 'dueSettled', 'notApplicable', 'unpaid', 'partialCredits', 'fullCredit', 'availableQuantity', 'creditQuantity',
      'preview', 'liveTotals', 'previewInvalid', 'recorded', 'reversed', 'reversePayment', 'reversalReason', 'operator',
      'timeline', 'previous', 'next', 'dateFrom', 'dateTo', 'allClients', 'allDues', 'allPayments', 'daysOverdue',
      'recentInvoices', 'recentPayments', 'clientSnapshot', 'sourceFrozen', 'paymentHelp', 'creditHelp', 'noHistory',
      'sourceLine', 'paymentState', 'dueState', 'partial', 'dueToday', 'withoutDue', 'actions', 'paymentDate', 'effectiveBalance',
      'validating', 'financialHistory'
    ],
  },
  {
    slice: 'base vocabulary',
    keys: [
      'dashboard', 'clients', 'catalog', 'quotations', 'invoices', 'credits', 'payments', 'receivables', 'reports', 'company',
      'users', 'roles', 'settings', 'backup', 'general', 'sale', 'analysis', 'admin', 'create', 'edit', 'detail', 'back',
      'cancel', 'save', 'archive', 'delete', 'search', 'all', 'active', 'inactive', 'empty', 'loading', 'name', 'code', 'type',
      'ice', 'if_number', 'rc', 'cnss', 'address', 'city', 'country', 'contact', 'email', 'phone', 'mobile', 'notes', 'reference',
      'description', 'unit', 'price_cents', 'tax_bp', 'discount_bp', 'companyType', 'individual', 'product', 'service',
      'username', 'password', 'role_id', 'permissions', 'login', 'setup', 'logout', 'dirty', 'confirmDelete', 'confirmArchive',
      'date', 'due_date', 'client', 'conditions', 'quantity', 'addLine', 'remove', 'status', 'number', 'draft', 'sent',
      'accepted', 'refused', 'expired', 'converted', 'validated', 'paid', 'partial', 'overdue', 'unpaid', 'send', 'accept',
      'refuse', 'expire', 'convert', 'validate', 'credit', 'pdf', 'print', 'gross', 'discount', 'net', 'tax', 'total', 'invoiced',
      'collected', 'outstanding', 'overdueCount', 'pending', 'activeClients', 'noChart', 'legal_form', 'website', 'rib', 'logo',
      'footer', 'language', 'shellUserMenu', 'theme', 'light', 'dark', 'currency', 'timezone', 'backupCreate', 'restore',
      'restoreConfirm', 'restoreAction', 'restoreSuccess', 'restoreRelogin', 'backupHelp', 'support', 'invoice_id',
      'amount_cents', 'method', 'cash', 'transfer', 'cheque', 'card', 'wallet', 'other', 'recordPayment', 'balance',
      'taxSettings', 'taxLabel', 'newTax', 'saved', 'error', 'nativeOnly', 'exportCsv', 'unauthorized', 'locked', 'phase',
      'permissionHint', 'supportPhones', 'creditsHelp', 'permissionDenied'
    ],
  },
];

// The administration screens' keys lost the prefix that said in which step they were built; they
// keep their new names, and the list above is read through this table.
const RENAMED: Readonly<Record<string, string>> = {
  w5LoginBusy: 'loginBusy',
  w5SetupBusy: 'setupBusy',
  w5RecoveryExplain: 'recoveryExplain',
  w5ImportBusy: 'importBusy',
  w5RowValid: 'rowValid',
  w5ExportPermission: 'exportPermission',
  w5AuditPermission: 'auditPermission',
  w5ImportRows: 'importRows',
  w5CompanyName: 'companyName',
  w5WillCreate: 'willCreate',
  w5WillUpdate: 'willUpdate',
  w5WillIgnore: 'willIgnore',
  w5SaveScope: 'saveScope',
  w5Access: 'access',
  w5Role: 'role',
  w5PasswordChange: 'passwordChange',
  w5PasswordKeep: 'passwordKeep',
  w5Reconnect: 'reconnect',
  w5SystemRole: 'systemRole',
  w5CustomRole: 'customRole',
  w5SystemProtected: 'systemProtected',
  w5PermissionsHelp: 'permissionsHelp',
  w5Identity: 'identity',
  w5Billing: 'billing',
  w5CompanySaved: 'companySaved',
  w5UserSaved: 'userSaved',
  w5RoleSaved: 'roleSaved',
  w5SettingsSaved: 'settingsSaved',
  w5TaxSaved: 'taxSaved',
  w5MethodSaved: 'methodSaved',
  w5LogoHelp: 'logoHelp',
  w5LogoError: 'logoError',
  w5ReplaceLogo: 'replaceLogo',
  w5ProtectedSettings: 'protectedSettings',
  w5ImportFileHelp: 'importFileHelp',
  w5ImportFileError: 'importFileError',
  w5ImportSelected: 'importSelected',
  w5ImportPolicy: 'importPolicy',
  w5ImportCompleted: 'importCompleted',
  w5ImportUpcoming: 'importUpcoming',
  w5ImportErrors: 'importErrorsToFix',
  w5ImportCurrent: 'importCurrent',
  w5UnknownField: 'unknownField',
  w5ImportReady: 'importReady',
  w5Close: 'close',
  w5NoPermissions: 'noPermissions',
  w5PermissionSales: 'permissionSales',
  w5PermissionCollections: 'permissionCollections',
  w5PermissionAnalysis: 'permissionAnalysis',
  w5PermissionAdmin: 'permissionAdmin',
  w5PermissionGeneral: 'permissionGeneral',
};

describe('the dictionaries', () => {
  const listed = REQUIRED_KEYS.flatMap((slice) => slice.keys.map((key) => RENAMED[key] ?? key));

  it('hold every listed key, in French and in Arabic, with a text of its own', () => {
    const missing: string[] = [];
    for (const key of listed) {
      for (const [language, dictionary] of [['fr', dictionary_fr], ['ar', dictionary_ar]] as const) {
        const text = Object.hasOwn(dictionary, key) ? dictionary[key] : undefined;
        // An empty text or the key itself reads on screen exactly like a missing entry.
        if (!text || text === key) missing.push(`${language}:${key}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it('read through the renaming table only for keys that moved', () => {
    // A stale row would make the check above look for a key that nothing lists.
    for (const [old_name, new_name] of Object.entries(RENAMED)) {
      expect(Object.hasOwn(dictionary_fr, old_name), old_name).toBe(false);
      expect(listed).toContain(new_name);
    }
  });

  it('list as many keys per slice as the interface was built with', () => {
    // Guards the data itself against a slice pasted short.
    expect(REQUIRED_KEYS.map((slice) => slice.keys.length)).toEqual([33, 16, 26, 85, 82, 57, 39, 34, 37, 42, 61, 96, 52, 153]);
  });
});
