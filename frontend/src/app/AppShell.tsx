import { ChevronDown, Languages, LogOut, Menu, Moon, PanelLeftClose, PanelLeftOpen, Settings, Sun, User, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type ReactNode } from 'react';
import { set_language, useTranslation } from '../i18n';
import type { NavigationEntry, PageKey } from '../lib/navigation';
import { product_mark_url } from '../lib/product_mark';
import type { Theme } from '../lib/theme';
import { ShellButton } from './ShellButton';

export interface AppShellProps {
  groups: NavigationEntry[];
  page: PageKey;
  user: { name: string; username: string };
  theme: Theme;
  onTheme: () => void;
  onNavigate: (page: PageKey) => void;
  onLogout: () => void;
  canSettings: boolean;
  children?: ReactNode;
}

const SMALL_SCREEN_MAX = 900;

function visible_buttons(container: HTMLElement | null): HTMLButtonElement[] {
  if (!container) return [];
  return Array.from(container.querySelectorAll<HTMLButtonElement>('button:not(:disabled)')).filter(
    (button) => button.getClientRects().length > 0 || button.offsetParent !== null,
  );
}

function UserMenu({ user, canSettings, onSettings, onLogout }: { user: { name: string; username: string }; canSettings: boolean; onSettings: () => void; onLogout: () => void }) {
  const { t } = useTranslation();
  const [open, set_open] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  const blur = (event: FocusEvent<HTMLDivElement>) => {
    const next = event.relatedTarget as Node | null;
    if (!next || !wrapper.current?.contains(next)) set_open(false);
  };
  const key = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape' && open) {
      event.stopPropagation();
      set_open(false);
      button.current?.focus();
    }
  };
  return (
    <div className="topbar-user" ref={wrapper} onBlur={blur} onKeyDown={key}>
      <ShellButton variant="ghost" buttonRef={button} aria-label={t('shellUserMenu')} aria-expanded={open} onClick={() => set_open((v) => !v)}>
        <User size={20} aria-hidden="true" />
        <span className="user-name topbar-user-name">{user.name}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </ShellButton>
      {open ? (
        <div className="topbar-menu">
          <p className="topbar-menu-user">{user.username || user.name}</p>
          {canSettings ? (
            <button
              type="button"
              onClick={() => {
                set_open(false);
                onSettings();
              }}
            >
              <Settings size={16} aria-hidden="true" />
              {t('settings')}
            </button>
          ) : null}
          <button type="button" data-action="logout" onClick={onLogout}>
            <LogOut size={16} aria-hidden="true" />
            {t('logout')}
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function AppShell({ groups, page, user, theme, onTheme, onNavigate, onLogout, canSettings, children }: AppShellProps) {
  const { t, language } = useTranslation();
  const [collapsed, set_collapsed] = useState(false);
  const [mobile_open, set_mobile_open] = useState(false);
  const sidebar = useRef<HTMLElement>(null);
  const remembered = useRef<HTMLElement | null>(null);

  const close_mobile = useCallback(() => set_mobile_open(false), []);

  // Small-screen navigation: focus moves in on opening and back on closing; Escape closes it and
  // Tab cycles inside it, unless a modal dialog has the keyboard.
  useEffect(() => {
    if (!mobile_open) return;
    remembered.current = document.activeElement as HTMLElement | null;
    visible_buttons(sidebar.current)[0]?.focus();
    const on_key = (event: globalThis.KeyboardEvent) => {
      if (document.querySelector('[aria-modal="true"]')) return;
      if (event.key === 'Escape') {
        set_mobile_open(false);
        return;
      }
      // WebKitGTK reports Shift+Tab with an unidentified key but the Tab key code.
      if (event.key !== 'Tab' && event.code !== 'Tab') return;
      const buttons = visible_buttons(sidebar.current);
      const first = buttons[0];
      const last = buttons[buttons.length - 1];
      if (!first || !last) return;
      if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      } else if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      }
    };
    const on_resize = () => {
      if (window.innerWidth > SMALL_SCREEN_MAX) set_mobile_open(false);
    };
    document.addEventListener('keydown', on_key);
    window.addEventListener('resize', on_resize);
    return () => {
      document.removeEventListener('keydown', on_key);
      window.removeEventListener('resize', on_resize);
      const back = remembered.current;
      remembered.current = null;
      back?.focus?.();
    };
  }, [mobile_open]);

  const visible = groups.filter((group) => group.pages.length > 0);
  const context = visible.find((group) => group.pages.some((entry) => entry.page === page))?.context ?? '';
  const sidebar_classes = ['app-sidebar', mobile_open ? 'sidebar-open' : '', collapsed ? 'sidebar-collapsed' : ''].filter(Boolean).join(' ');
  const arabic = language === 'ar';

  return (
    <div className="suite-shell">
      {mobile_open ? <button type="button" className="sidebar-scrim mobile-menu-scrim" aria-label={t('closeNavigation')} onClick={close_mobile} /> : null}
      <aside id="app-navigation" className={sidebar_classes} ref={sidebar}>
        <div className="sidebar-header">
          <div className="auth-brand sidebar-brand" dir="ltr" role="img" aria-label="Tavmir Quillance Vexa">
            <div className="brand-mark">
              <img src={product_mark_url} width={34} height={34} alt="" />
            </div>
            <span className="sidebar-brand-text" aria-hidden="true">
              <b className="sidebar-brand-name">TAVMIR </b>
              <span className="sidebar-brand-line">QUILLANCE VEXA</span>
            </span>
          </div>
          <ShellButton
            variant="ghost"
            className="sidebar-collapse"
            aria-label={t(collapsed ? 'expandSidebar' : 'collapseSidebar')}
            aria-expanded={!collapsed}
            aria-controls="sidebar-navigation"
            onClick={() => set_collapsed((v) => !v)}
          >
            {collapsed ? <PanelLeftOpen size={18} aria-hidden="true" /> : <PanelLeftClose size={18} aria-hidden="true" />}
          </ShellButton>
          <ShellButton variant="ghost" className="mobile-menu-close" aria-label={t('closeNavigation')} onClick={close_mobile}>
            <X size={18} aria-hidden="true" />
          </ShellButton>
        </div>
        <nav id="sidebar-navigation" aria-label="Navigation">
          {visible.map((group) => {
            const GroupIcon = group.icon;
            return (
              <section className="sidebar-group" key={group.group} data-group={group.group}>
                <p className="sidebar-group-heading">
                  <GroupIcon size={15} aria-hidden="true" />
                  <span>{group.label}</span>
                </p>
                {group.pages.map((entry) => {
                  const Icon = entry.icon;
                  const active = entry.page === page;
                  return (
                    <button
                      type="button"
                      key={entry.page}
                      data-page={entry.page}
                      className={active ? 'nav-item nav-active' : 'nav-item'}
                      aria-label={entry.label}
                      title={entry.label}
                      aria-current={active ? 'page' : undefined}
                      onClick={() => {
                        set_mobile_open(false);
                        onNavigate(entry.page);
                      }}
                    >
                      <Icon size={18} aria-hidden="true" />
                      <span className="nav-label">{entry.label}</span>
                    </button>
                  );
                })}
              </section>
            );
          })}
        </nav>
      </aside>
      <div className="workspace suite-workspace">
        <header className="app-topbar">
          <ShellButton
            variant="ghost"
            className="mobile-menu-toggle"
            aria-label={t('expandSidebar')}
            aria-expanded={mobile_open}
            aria-controls="app-navigation"
            onClick={() => set_mobile_open((v) => !v)}
          >
            <Menu size={20} aria-hidden="true" />
          </ShellButton>
          <span className="topbar-context">{context}</span>
          <div className="topbar-actions">
          <ShellButton
            variant="ghost"
            className="topbar-language"
            aria-label={t(arabic ? 'uxSwitchFrench' : 'uxSwitchArabic')}
            onClick={() => set_language(arabic ? 'fr' : 'ar')}
          >
            <Languages size={18} aria-hidden="true" />
            <span>{arabic ? 'FR' : 'العربية'}</span>
          </ShellButton>
          <ShellButton variant="ghost" className="topbar-theme" aria-label={t(theme === 'dark' ? 'uxEnableLight' : 'uxEnableDark')} onClick={onTheme}>
            {theme === 'dark' ? <Sun size={18} aria-hidden="true" /> : <Moon size={18} aria-hidden="true" />}
          </ShellButton>
            <UserMenu user={user} canSettings={canSettings} onSettings={() => onNavigate('settings')} onLogout={onLogout} />
          </div>
        </header>
        <main className="page-region">{children}</main>
      </div>
    </div>
  );
}
