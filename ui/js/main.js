// The panel's page: waits for the panel's script API, builds the sections, keeps the
// connection indicator, polls for new signals and opens the section a toast click names.
import * as api from './api.js';
import { call } from './api.js';
import { h, clear } from './dom.js';
import { toast } from './feedback.js';
import { closeDetail } from './detail.js';
import { Notifier } from './notifier.js';
import { options } from './options.js';
import { checkLink } from './connection.js';
import { startPresence, askTray, panelShown, whileShown } from './presence.js';
import { accessOf } from './connection.js';
import { accessGuide } from './guide.js';
import overview from './sections/overview.js';
import signals from './sections/signals.js';
import tracking from './sections/tracking.js';
import bans from './sections/bans.js';
import botSettings from './sections/bot-settings.js';
import logs from './sections/logs.js';
import deploy from './sections/deploy.js';
import veltrin from './sections/veltrin.js';
import panelSettings, { runFactsLine } from './sections/panel-settings.js';
import { emit, on, CONFIG, CONNECTION, LINK_CHECKED, NEW_SIGNALS, OPEN_SECTION, PANEL_READY, PRESENCE, RECONNECT } from './events.js';

const SECTIONS = [overview, signals, tracking, bans, botSettings, logs, deploy, veltrin, panelSettings];
// Toast actions and in-page links may name a section by another name, or a tab inside one
// ("section/tab").
const ALIASES = {
  analyzer: 'veltrin/analyzer', 'veltrin-signals': 'veltrin/signals', 'veltrin-profile': 'veltrin/profile',
  settings: 'panel-settings', update: 'panel-settings', ban: 'bans', log: 'logs',
};
// Sections that work through the administrator token: without one they show what they need.
const ADMIN_ONLY = new Set(['signals', 'tracking', 'bans', 'bot-settings', 'logs', 'deploy']);
const TELEMETRY_GAP_MS = 10 * 60 * 1000;
const LAST_SECTION_KEY = 'korvan.panel.section';

const state = {
  config: null,
  // Which roads to the server work: admin and veltrin are true, false, or null when closed.
  link: { admin: null, veltrin: null, connected: false, error: '' },
  current: null,
};

const built = new Map();
const navButtons = new Map();
const telemetrySent = new Map();
let booted = false;
let notifier = null;

const ctx = {
  state,
  openSection,
  reloadConfig,
  setBadge,
  get notifier() { return notifier; },
};

// 'analyzer' → {id: 'veltrin', tab: 'analyzer'}; an unknown name → null.
function resolveSection(name) {
  const given = String(name || '').trim().toLowerCase();
  const [id, tab = ''] = (ALIASES[given] || given).split('/');
  return SECTIONS.find((s) => s.id === id) ? { id, tab } : null;
}

function setBadge(id, count) {
  const b = navButtons.get(id);
  if (!b) return;
  const badge = b.querySelector('.nav-badge');
  badge.textContent = count > 99 ? '99+' : String(count);
  badge.hidden = !count;
}

function sendTelemetry(id) {
  const last = telemetrySent.get(id) || 0;
  if (Date.now() - last < TELEMETRY_GAP_MS) return;
  telemetrySent.set(id, Date.now());
  call('telemetry_event', `section_${id.replace(/-/g, '_')}`);
}

export function openSection(name, { focus = false } = {}) {
  const target = resolveSection(name);
  if (!target) return false;
  const { id, tab } = target;
  if (state.current === id) {
    if (tab) built.get(id)?.openTab?.(tab);
    if (focus) built.get(id)?.el.querySelector('h1')?.focus();
    return true;
  }
  closeDetail();
  const content = document.getElementById('content');
  if (state.current) {
    const prev = built.get(state.current);
    prev?.el.classList.remove('active');
    prev?.hide?.();
  }
  let sec = built.get(id);
  if (!sec) {
    const def = SECTIONS.find((s) => s.id === id);
    sec = def.create(ctx);
    sec.el.id = `section-${id}`;
    sec.el.classList.add('section');
    sec.el.setAttribute('aria-labelledby', `title-${id}`);
    const h1 = sec.el.querySelector('h1');
    if (h1) {
      h1.id = `title-${id}`;
      h1.tabIndex = -1;
    }
    content.append(sec.el);
    built.set(id, sec);
  }
  state.current = id;
  setBadge(id, 0);
  sec.el.classList.add('active');
  for (const [bid, b] of navButtons) {
    if (bid === id) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  document.body.dataset.section = id;
  try { sessionStorage.setItem(LAST_SECTION_KEY, id); } catch { /* private mode */ }
  if (tab) sec.openTab?.(tab);
  if (guardAccess(id, sec)) sec.show?.();
  if (focus) sec.el.querySelector('h1')?.focus();
  sendTelemetry(id);
  return true;
}

// Puts the guide card of a section the user cannot use yet in place of its content; answers
// whether the section may load.
function guardAccess(id, sec) {
  if (!ADMIN_ONLY.has(id)) return true;
  const def = SECTIONS.find((s) => s.id === id);
  const card = accessGuide(accessOf(state.config), `Раздел «${def.title}»`);
  sec.guide?.remove();
  sec.guide = card;
  sec.el.classList.toggle('needs-access', !!card);
  if (card) sec.el.querySelector('.section-head').after(card);
  return !card;
}

// New settings may open or close the section on screen.
function recheckAccess() {
  const id = state.current;
  const sec = id && built.get(id);
  if (!sec || !ADMIN_ONLY.has(id)) return;
  const was = !sec.guide;
  const now = guardAccess(id, sec);
  if (now && !was) sec.show?.();
  else if (!now && was) sec.hide?.();
}

async function reloadConfig() {
  const res = await call('load_config');
  if (res.ok) state.config = res.data || {};
  emit(CONFIG, state.config);
  return res;
}

let checks = 0;
async function checkConnection() {
  const was = state.link.connected;
  const link = await checkLink(state.config);
  checks += 1;
  state.link = link;
  emit(LINK_CHECKED, link);
  if (was !== link.connected) {
    // The first good check at start is no comeback: the sections have just loaded.
    const cameBack = link.connected && !was && checks > 1;
    emit(CONNECTION, { connected: link.connected, cameBack, error: link.error });
  }
}

async function popPendingAction() {
  if (!api.isAttached()) return;
  const res = await call('pop_pending_notify_action');
  const action = res.ok && res.data ? String(res.data.action || '').trim() : '';
  if (action && !openSection(action)) toast(`Неизвестный раздел: ${action}`, 'info');
}

// The indicator is for the eyes: while the panel is hidden its timer is off, and the notifier's
// look runs a check itself (below), or the panel's return does.
let healthTimer = null;
function restartHealthChecks() {
  healthTimer?.stop();
  healthTimer = whileShown(options.healthMs, checkConnection);
  return checkConnection();
}

function buildNav() {
  const nav = document.getElementById('nav');
  SECTIONS.forEach((s, i) => {
    if (s.id === 'veltrin') nav.append(h('div', { class: 'nav-sep', role: 'separator' }));
    const b = h('button', { class: 'nav-item', type: 'button', dataset: { section: s.id },
      title: i < 9 ? `${s.title} (Alt+${i + 1})` : s.title },
    h('span', { class: 'nav-icon', 'aria-hidden': 'true' }, s.icon),
    h('span', { class: 'nav-label' }, s.title),
    h('span', { class: 'nav-badge', hidden: true }),
    i < 9 ? h('span', { class: 'nav-key', 'aria-hidden': 'true' }, `${i + 1}`) : null);
    b.addEventListener('click', () => openSection(s.id));
    navButtons.set(s.id, b);
    nav.append(b);
  });
  nav.addEventListener('keydown', (e) => {
    const items = [...navButtons.values()];
    const i = items.indexOf(document.activeElement);
    if (i < 0) return;
    let j = -1;
    if (e.key === 'ArrowDown') j = (i + 1) % items.length;
    else if (e.key === 'ArrowUp') j = (i - 1 + items.length) % items.length;
    else if (e.key === 'Home') j = 0;
    else if (e.key === 'End') j = items.length - 1;
    if (j >= 0) {
      e.preventDefault();
      items[j].focus();
    }
  });
  document.addEventListener('keydown', (e) => {
    if (e.altKey && !e.ctrlKey && !e.metaKey && /^[1-9]$/.test(e.key)) {
      const s = SECTIONS[Number(e.key) - 1];
      if (s) {
        e.preventDefault();
        openSection(s.id, { focus: true });
      }
    }
  });
}

async function start() {
  if (booted) return;
  booted = true;
  api.attach(window.panel.api);
  buildNav();
  document.getElementById('boot')?.remove();
  // While hidden the look is the only work: it checks the link first, so it uses the roads
  // that work now.
  notifier = new Notifier(state, { beforeLook: () => (panelShown() ? null : checkConnection()) });
  await reloadConfig();
  let first = 'overview';
  try { first = resolveSection(sessionStorage.getItem(LAST_SECTION_KEY))?.id || first; } catch { /* none kept */ }
  openSection(first);
  popPendingAction();
  startPresence();
  await restartHealthChecks();
  notifier.look();
  notifier.start();
  // The version line carries the log's start-record facts, so a user can read them out; a
  // system package says so in place of the build kind (its updates come through the package
  // manager), and a build without the maker's key that its updates are not signed.
  Promise.all([call('panel_version_info'), call('panel_journal')]).then(([version, journal]) => {
    const line = document.getElementById('version-line');
    const facts = journal.ok && journal.data ? { ...journal.data } : {};
    if (version.ok && version.data) {
      facts.version = version.data.version;
      if (version.data.install_kind === 'package') facts.build_kind = 'package';
      facts.updates_signed = version.data.updates_signed;
    }
    if (line && facts.version) line.textContent = runFactsLine(facts);
  });
}

on(PANEL_READY, () => {
  if (!window.panel || !window.panel.api) return;
  if (!booted) start();
  else {
    api.attach(window.panel.api);
    askTray();
    popPendingAction();
  }
});
window.addEventListener('focus', () => popPendingAction());
on(RECONNECT, () => restartHealthChecks());
on(CONNECTION, (e) => {
  if (e.detail.cameBack) notifier?.look();
});
// A sign-in or a sign-out changes which roads to the server are open.
let lastAccess = '';
on(CONFIG, () => {
  const c = state.config || {};
  const access = [c.host, c.port, !!c.token, c.veltrin_session].join('|');
  if (booted && lastAccess && access !== lastAccess) restartHealthChecks().then(() => notifier?.look());
  lastAccess = access;
  recheckAccess();
});
on(OPEN_SECTION, (e) => openSection(e.detail, { focus: true }));
// The window coming back from the tray may bring a clicked toast's section with it.
// Back on screen, the shown section and the indicator load at once instead of at their next
// interval.
on(PRESENCE, (e) => {
  if (!e.detail.cameForward) return;
  popPendingAction();
  restartHealthChecks();
  const sec = state.current && built.get(state.current);
  if (sec && guardAccess(state.current, sec)) sec.show?.();
});
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') popPendingAction();
});
on(NEW_SIGNALS, (e) => {
  const sec = e.detail.family === 'veltrin' ? 'veltrin' : 'signals';
  if (state.current !== sec) {
    const b = navButtons.get(sec);
    const n = Number(b?.querySelector('.nav-badge').textContent || 0) + e.detail.items.length;
    setBadge(sec, n);
  }
});

if (window.panel && window.panel.api) start();
else {
  // Without a host (a page opened in a browser) say so instead of waiting silently.
  setTimeout(() => {
    if (booted) return;
    const boot = document.getElementById('boot');
    if (boot) clear(boot, h('div', { class: 'spinner' }), h('div', {}, 'Ожидание панели…'),
      h('div', { class: 'muted small' }, 'Страница работает внутри окна KORVAN Tavro Veltrin.'));
  }, 3000);
}
