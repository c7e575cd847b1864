// Desktop notifications raised by the page: while connected it polls the bot's signals (and
// Veltrin signals when signed in) and calls desktop_notify once per signal it has not seen.
// Seen signals are kept in localStorage, so a reload never announces them again. The first
// look ever only records what is there, so an install does not announce the whole history.
import { call } from './api.js';
import { fmtPct, fmtPrice, listOf } from './dom.js';
import { options } from './options.js';

export const SEEN_KEY = 'korvan.panel.seen-signals.v1';
const MAX_SEEN = 3000;
const MAX_TOASTS_PER_LOOK = 5;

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

// Marks the items of a list as seen and answers those that were not, oldest first.
export function takeNew(family, items) {
  const store = loadSeen();
  const known = store[family];
  const keys = [];
  const byKey = new Map();
  for (const it of items) {
    const k = signalKey(it);
    if (k && !byKey.has(k)) {
      byKey.set(k, it);
      keys.push(k);
    }
  }
  if (!Array.isArray(known)) {
    store[family] = keys.slice(0, MAX_SEEN);
    saveSeen(store);
    return [];
  }
  const seen = new Set(known);
  const fresh = keys.filter((k) => !seen.has(k));
  if (!fresh.length) return [];
  store[family] = [...fresh, ...known].slice(0, MAX_SEEN);
  saveSeen(store);
  return fresh.map((k) => byKey.get(k)).reverse();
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

async function announce(family, fresh) {
  const shown = fresh.slice(-MAX_TOASTS_PER_LOOK);
  const rest = fresh.length - shown.length;
  if (rest > 0) {
    await call('desktop_notify', 'Новые сигналы', `Ещё ${rest} новых сигналов — откройте раздел «Сигналы»`,
      'signal', 'signals', appForeground(), false);
  }
  for (const item of shown) {
    const d = describe(item, family);
    await call('desktop_notify', d.title, d.message, d.kind, 'signals', appForeground(), false);
  }
}

export class Notifier {
  constructor(state) {
    this.state = state;
    this.timer = null;
    this.busy = false;
  }

  start() {
    if (this.timer) return;
    this.timer = setInterval(() => this.look(), options.pollMs);
  }

  async look() {
    if (this.busy) return;
    this.busy = true;
    try {
      if (this.state.connected) {
        const res = await call('signals', 24, 100);
        if (res.ok) this.handle('admin', listOf(res.data));
      }
      if (this.state.connected && this.state.config?.veltrin_session) {
        const res = await call('veltrin_signals', 24, 100);
        if (res.ok) this.handle('veltrin', listOf(res.data));
      }
    } finally {
      this.busy = false;
    }
  }

  handle(family, items) {
    const fresh = takeNew(family, items);
    if (!fresh.length) return [];
    window.dispatchEvent(new CustomEvent('korvan:new-signals', { detail: { family, items: fresh } }));
    announce(family, fresh);
    return fresh;
  }
}
