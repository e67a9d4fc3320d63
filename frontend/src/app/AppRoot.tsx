import { Moon, Sun } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { NO_BRIDGE, request_operation, set_session_token } from '../bridge';
import { LanguageSelect, UxButton } from '../components';
import { apply_language, carry_text, error_code_of, useTranslation } from '../i18n';
import { DATA_ERROR_EVENT, DATA_RETRY_EVENT, IMPORT_BUSY_EVENT } from '../lib/events';
import { build_navigation, first_permitted_page, page_permissions, type PageKey } from '../lib/navigation';
import { add_notification, carry_notifications, IMPORT_SCOPE, remove_notification, remove_scope, type ToastEntry, type ToastTone } from '../lib/notifications';
import { make_back_end } from '../lib/run';
import { ShellContext, type OpenTarget, type ShellContextValue } from '../lib/shell_context';
import type { Theme } from '../lib/theme';
import { use_unsaved_guard } from '../lib/use_unsaved_guard';
import { WorkingLine } from '../lib/WorkingLine';
import { AppShell } from './AppShell';
import './dictionary';
import './frame.css';
import { PageRegion, type DeliveryTarget } from './PageRegion';
import { StartupPage } from './StartupPage';
import { ToastViewport } from './Toast';
import { THEME_STORAGE_KEY, type AppInfo, type SignedInUser } from './types';

export const INFO_REFRESH_MS = 60_000;

function stored_theme(): Theme {
  try {
    return globalThis.localStorage?.getItem(THEME_STORAGE_KEY) === 'dark' ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

export function AppRoot() {
  const { t, language } = useTranslation();
  const [info, set_info] = useState<AppInfo | null>(null);
  const [user, set_user] = useState<SignedInUser | null>(null);
  const [page, set_page] = useState<PageKey>('dashboard');
  const [dirty, set_dirty] = useState(false);
  const [toasts, set_toasts] = useState<ToastEntry[]>([]);
  const [theme, set_theme] = useState<Theme>(stored_theme);
  const [quick_create, set_quick_create] = useState(false);
  const [order_target, set_order_target] = useState<string | null>(null);
  const [delivery_target, set_delivery_target] = useState<DeliveryTarget>(null);
  // The commercial document a page opens on (an invoice, a quotation or a credit note, each on
  // its own page).
  const [document_target, set_document_target] = useState<string | null>(null);
  // Counts page starts: the sidebar entry of the page one is on, and a link to another document
  // of the page, start it afresh on its list or on that document.
  const [visit, set_visit] = useState(0);
  const [orders_key, set_orders_key] = useState(0);
  const [deliveries_key, set_deliveries_key] = useState(0);
  const [data_failed, set_data_failed] = useState(false);
  // The program's answer to the first information request when it refused to open the data: the
  // start-up screen says why, in the language of the moment.
  const [startup_refusal, set_startup_refusal] = useState<unknown>(null);
  // Read when a page change is asked for, so it lives outside rendering.
  const import_busy = useRef(false);
  // Follows sign-in and local sign-out at once, ahead of rendering: `run` signs out on an ended
  // session before it passes the failure on, so the failed load that follows belongs to a view
  // that is already on its way out and must not mark the next session's views as failed.
  const signed_in = useRef(false);
  const unsaved = use_unsaved_guard();

  const notify = useCallback((text: string, tone: ToastTone = 'info', scope?: string) => {
    set_toasts((list) => add_notification(list, text, tone, scope));
  }, []);
  // A switch of language carries the notifications on screen into the new language.
  const toast_language = useRef(language);
  useEffect(() => {
    const from = toast_language.current;
    if (from === language) return;
    toast_language.current = language;
    set_toasts((list) => carry_notifications(list, (text) => carry_text(text, from, language)));
  }, [language]);
  const close_toast = useCallback((id: number) => set_toasts((list) => remove_notification(list, id)), []);

  const logout = useCallback(() => {
    signed_in.current = false;
    set_session_token(null);
    set_user(null);
    set_dirty(false);
  }, []);

  const back_end = useMemo(() => make_back_end({ logout, notify }), [logout, notify]);
  const { run } = back_end;

  const refresh_info = useCallback(async () => {
    const reply = await request_operation<AppInfo>('app.info');
    set_info(reply);
    return reply;
  }, []);

  // Application information: once at mount, then every minute and on focus, whoever is signed in;
  // later failures keep the last answer. A first failure without a bridge means no desktop
  // program; one the program answered is its refusal to open the data, shown on the start-up screen.
  useEffect(() => {
    refresh_info().catch((failure: unknown) => {
      const code = error_code_of(failure);
      if (code === undefined || code === NO_BRIDGE) notify(t('nativeOnly'), 'error');
      else set_startup_refusal(failure);
    });
    const quiet = () => {
      refresh_info().catch(() => {});
    };
    const timer = setInterval(quiet, INFO_REFRESH_MS);
    window.addEventListener('focus', quiet);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', quiet);
    };
    // Once per mount: the first failure is reported in the language of the moment.
  }, []);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
    try {
      localStorage.setItem(THEME_STORAGE_KEY, theme);
    } catch {
      // A profile without storage keeps the theme for this page only.
    }
  }, [theme]);

  useEffect(() => {
    apply_language();
  }, []);

  useEffect(() => {
    if (!dirty) return;
    const hold = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', hold);
    return () => window.removeEventListener('beforeunload', hold);
  }, [dirty]);

  useEffect(() => {
    const failed = () => {
      if (signed_in.current) set_data_failed(true);
    };
    const busy = (event: Event) => {
      const value = Boolean((event as CustomEvent<unknown>).detail);
      import_busy.current = value;
      if (!value) set_toasts((list) => remove_scope(list, IMPORT_SCOPE));
    };
    window.addEventListener(DATA_ERROR_EVENT, failed);
    window.addEventListener(IMPORT_BUSY_EVENT, busy);
    return () => {
      window.removeEventListener(DATA_ERROR_EVENT, failed);
      window.removeEventListener(IMPORT_BUSY_EVENT, busy);
    };
  }, []);

  useEffect(() => {
    set_data_failed(false);
  }, [page]);

  // Under WebDriver only, the end-to-end tests reach the page's own call path: they put a stale
  // token in place and call through `run`, as a page would, to see an ended session handled.
  useEffect(() => {
    if (globalThis.navigator?.webdriver !== true) return;
    const target = window as unknown as { __quillance_frame?: unknown };
    target.__quillance_frame = { run, set_session_token };
    return () => {
      delete target.__quillance_frame;
    };
  }, [run]);

  const retry_data = useCallback(() => {
    window.dispatchEvent(new Event(DATA_RETRY_EVENT));
    set_data_failed(false);
    set_toasts([]);
  }, []);

  const permissions = user?.permissions;
  const can = useCallback((permission: string) => (permissions ? permissions.includes(permission) : false), [permissions]);

  // Every page change, quick action and sign-out passes here.
  const navigation_guard = useCallback(
    (action: () => void) => {
      if (import_busy.current) {
        notify(t('importBusy'), 'info', IMPORT_SCOPE);
        return;
      }
      unsaved.guard(dirty, action);
    },
    [dirty, notify, t, unsaved],
  );

  const navigate = useCallback(
    (target: PageKey) =>
      navigation_guard(() => {
        set_dirty(false);
        set_page(target);
        set_order_target(null);
        set_delivery_target(null);
        set_document_target(null);
        set_visit((n) => n + 1);
        if (target === 'orders') set_orders_key((n) => n + 1);
        if (target === 'deliveries') set_deliveries_key((n) => n + 1);
        set_quick_create(false);
      }),
    [navigation_guard],
  );

  const sign_out = useCallback(
    () =>
      navigation_guard(() => {
        request_operation('auth.logout').then(logout, logout);
      }),
    [navigation_guard, logout],
  );

  const context = useMemo<ShellContextValue>(
    () => ({
      ...back_end,
      can,
      notify,
      logout,
      // A creation link opens its page on the form; a link to a record is dropped, without a word,
      // when the user may not reach the page that shows it.
      open: (target: OpenTarget) => {
        if ('create' in target) {
          const page_to_create = target.page;
          navigation_guard(() => {
            set_document_target(null);
            set_quick_create(true);
            set_page(page_to_create);
            set_dirty(false);
          });
          return;
        }
        switch (target.page) {
          case 'orders': {
            if (!can('orders.view')) return;
            const id = target.id;
            navigation_guard(() => {
              set_order_target(id);
              set_page('orders');
              set_dirty(false);
              set_quick_create(false);
            });
            return;
          }
          case 'deliveries': {
            let delivery: DeliveryTarget;
            if ('orderId' in target) {
              if (!can('deliveries.view') || !can('deliveries.manage') || !can('orders.view')) return;
              delivery = { orderId: target.orderId };
            } else {
              if (!can('deliveries.view')) return;
              delivery = { id: target.id };
            }
            navigation_guard(() => {
              set_delivery_target(delivery);
              set_deliveries_key((n) => n + 1);
              set_page('deliveries');
              set_dirty(false);
              set_quick_create(false);
            });
            return;
          }
          case 'quotations':
          case 'invoices':
          case 'credits': {
            if (!can(page_permissions[target.page])) return;
            const { id, page: document_page } = target;
            navigation_guard(() => {
              set_document_target(id);
              set_visit((n) => n + 1);
              set_page(document_page);
              set_dirty(false);
              set_quick_create(false);
            });
            return;
          }
        }
      },
      dataFailed: data_failed,
      retryData: retry_data,
    }),
    [back_end, can, notify, logout, navigation_guard, data_failed, retry_data],
  );

  const on_login = useCallback((account: SignedInUser) => {
    signed_in.current = true;
    set_user(account);
    set_page(first_permitted_page(Array.isArray(account.permissions) ? account.permissions : []));
  }, []);

  const toggle_theme = useCallback(() => set_theme((current) => (current === 'dark' ? 'light' : 'dark')), []);

  const controls = (
    <>
      <LanguageSelect />
      <button type="button" className="theme-toggle" aria-label={t(theme === 'dark' ? 'uxEnableLight' : 'uxEnableDark')} onClick={toggle_theme}>
        {theme === 'dark' ? <Sun size={18} aria-hidden="true" /> : <Moon size={18} aria-hidden="true" />}
      </button>
    </>
  );

  const retry_action = data_failed ? (
    <UxButton onClick={retry_data} className="toast-retry">
      {t('startupRetry')}
    </UxButton>
  ) : undefined;

  return (
    <ShellContext.Provider value={context}>
      <div className="app">
        {unsaved.dialog}
        <ToastViewport entries={toasts} onClose={close_toast} action={retry_action} working={<WorkingLine />} />
        {user === null ? (
          <StartupPage info={info} refusal={startup_refusal} refresh={refresh_info} controls={controls} onLogin={on_login} />
        ) : (
          <AppShell
            groups={build_navigation(can, t, language)}
            page={page}
            user={{ name: user.name, username: user.username }}
            theme={theme}
            onTheme={toggle_theme}
            onNavigate={navigate}
            onLogout={sign_out}
            canSettings={can('settings.manage')}
          >
            <PageRegion
              key={`${page}:${visit}`}
              page={page}
              can={can}
              dirty={set_dirty}
              quickCreate={quick_create}
              orderTarget={order_target}
              deliveryTarget={delivery_target}
              documentTarget={document_target}
              ordersKey={orders_key}
              deliveriesKey={deliveries_key}
              theme={theme}
              setTheme={set_theme}
            />
          </AppShell>
        )}
      </div>
    </ShellContext.Provider>
  );
}
