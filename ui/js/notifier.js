// Desktop notifications raised by the page: it polls the bot's signals over the roads that
// work for the user (the administrator list with a token, the Veltrin list with a session) and
// calls desktop_notify once per signal it has not seen. Seen signals are kept in localStorage
// per server and list, so a reload never announces them again and another server starts with
// a quiet first look. Only news is announced: a signal created before the last look (less a
// little slack for the server's own delay), or longer ago than a short window, is recorded
// silently, so a night offline or a switch of servers does not end in a burst of toasts.
import { call, listOf } from './api.js';
import { fmtPct, fmtPrice, countOf, toDate } from './format.js';
import { options } from './options.js';
import { emit, on, CONFIG, NEW_SIGNALS, SERVER_CHANGING } from './events.js';

export const SEEN_KEY = 'korvan.panel.seen-signals.v2';
const MAX_SEEN = 3000;
const MAX_TOASTS_PER_LOOK = 5;
const FRESH_WINDOW_MS = 30 * 60 * 1000;
const LOOK_SLACK_MS = 10 * 60 * 1000; // also absorbs a server clock a few minutes behind

function loadSeen() {
  try {
    const v = JSON.parse(localStorage.getItem(SEEN_KEY) || 'null');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function saveSeen(store) {
  try {
    localStorage.setItem(SEEN_KEY, JSON.stringify(store));
  } catch { /* storage full or denied: announcements may repeat, nothing else breaks */ }
}

export function serverKey(config) {
  return `${String(config?.host ?? '').trim().toLowerCase()}:${config?.port ?? ''}`;
}

export function appForeground() {
  return document.visibilityState === 'visible' && document.hasFocus();
}

export function signalKey(item) {
  if (!item || typeof item !== 'object') return '';
  if (item.id !== undefined && item.id !== null && item.id !== '') return String(item.id);
  const parts = [item.symbol, item.created_at ?? item.created_ts ?? item.time, item.type ?? item.kind];
  return parts.some((p) => p !== undefined) ? parts.map((p) => p ?? '').join('|') : '';
}

export function notifyKind(item) {
  const t = String(item?.type ?? item?.kind ?? '').toLowerCase();
  return t === 'tp' || t === 'take_profit' || t === 'take-profit' ? 'tp' : 'signal';
}

function createdAt(item) {
  const d = toDate(item.created_at ?? item.created_ts ?? item.time);
  return d ? d.getTime() : null;
}

// Marks the items of a list as seen and answers those that were not: `arrived`, all of them
// (the badge counts them), and `fresh`, the news among them that is announced; both oldest
// first. `server` names the server the list came from.
export function takeNew(server, family, items, now = Date.now()) {
  const store = loadSeen();
  const lists = store[server] && typeof store[server] === 'object' ? store[server] : {};
  const known = lists[family];
  const keys = [];
  const byKey = new Map();
  for (const it of items) {
    const k = signalKey(it);
    if (k && !byKey.has(k)) {
      byKey.set(k, it);
      keys.push(k);
    }
  }
  store[server] = lists;
  if (!known || !Array.isArray(known.keys)) {
    lists[family] = { keys: keys.slice(0, MAX_SEEN), at: now };
    saveSeen(store);
    return { arrived: [], fresh: [] };
  }
  const seen = new Set(known.keys);
  const unseen = keys.filter((k) => !seen.has(k));
  const since = Math.max(Number(known.at) - LOOK_SLACK_MS || 0, now - FRESH_WINDOW_MS);
  lists[family] = { keys: [...unseen, ...known.keys].slice(0, MAX_SEEN), at: now };
  saveSeen(store);
  const arrived = unseen.map((k) => byKey.get(k)).reverse();
  const fresh = arrived.filter((it) => {
    const at = createdAt(it);
    return at === null || at >= since;
  });
  return { arrived, fresh };
}

export function describe(item, family) {
  const kind = notifyKind(item);
  const prefix = family === 'veltrin' ? 'Veltrin · ' : '';
  const symbol = item.symbol || 'сигнал';
  const side = item.side ? ` ${String(item.side).toUpperCase()}` : '';
  if (kind === 'tp') {
    const hits = item.tp_hits ? `TP${item.tp_hits}` : 'Тейк-профит';
    const text = item.text || `${hits} достигнут`;
    const pct = item.change_pct !== undefined ? ` · ${fmtPct(item.change_pct)}` : '';
    return { kind, title: `${prefix}Тейк-профит: ${symbol}${side}`, message: `${text}${pct}` };
  }
  const bits = [];
  if (item.price ?? item.entry) bits.push(`Цена ${fmtPrice(item.price ?? item.entry)}`);
  if (item.change_pct !== undefined) bits.push(fmtPct(item.change_pct));
  if (item.timeframe) bits.push(item.timeframe);
  return { kind, title: `${prefix}Новый сигнал: ${symbol}${side}`, message: bits.join(' · ') || symbol };
}

const ACTIONS = { admin: 'signals', veltrin: 'veltrin-signals' };
const SECTION_NAMES = { admin: '«Сигналы»', veltrin: '«Veltrin» → «Сигналы»' };

async function announce(family, fresh) {
  const shown = fresh.slice(-MAX_TOASTS_PER_LOOK);
  const rest = fresh.length - shown.length;
  const action = ACTIONS[family];
  if (rest > 0) {
    await call('desktop_notify', 'Новые сигналы',
      `Ещё ${countOf(rest, ['новый сигнал', 'новых сигнала', 'новых сигналов'])} — откройте раздел ${SECTION_NAMES[family]}`,
      'signal', action, appForeground(), false);
  }
  for (const item of shown) {
    const d = describe(item, family);
    await call('desktop_notify', d.title, d.message, d.kind, action, appForeground(), false);
  }
}

export class Notifier {
  // beforeLook: work awaited at the start of every look (the link check while hidden).
  constructor(state, { beforeLook = null } = {}) {
    this.state = state;
    this.beforeLook = beforeLook;
    this.timer = null;
    this.busy = false;
    // Between the start of a switch of servers and the reloaded settings, lists may come from
    // either server: none is filed.
    this.switching = false;
    on(SERVER_CHANGING, () => { this.switching = true; });
    on(CONFIG, () => { this.switching = false; });
  }

  start() {
    if (this.timer) return;
    this.timer = setInterval(() => this.look(), options.pollMs);
  }

  async look() {
    if (this.busy) return;
    this.busy = true;
    try {
      await this.beforeLook?.();
      // A list that arrives after the user switched servers may already come from the new one:
      // it is dropped rather than filed (and announced) under the old server.
      const server = serverKey(this.state.config);
      const same = () => !this.switching && serverKey(this.state.config) === server;
      if (this.state.link?.admin) {
        const res = await call('signals', 24, 100);
        if (res.ok && same()) this.handle(server, 'admin', listOf(res.data));
      }
      if (this.state.link?.veltrin) {
        const res = await call('veltrin_signals', 24, 100);
        if (res.ok && same()) this.handle(server, 'veltrin', listOf(res.data));
      }
    } finally {
      this.busy = false;
    }
  }

  handle(server, family, items) {
    const { arrived, fresh } = takeNew(server, family, items);
    if (!arrived.length) return [];
    emit(NEW_SIGNALS, { family, items: arrived });
    if (fresh.length) announce(family, fresh);
    return fresh;
  }
}
