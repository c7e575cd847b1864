// The page's only road to the panel: window.panel.api.<operation>(...args), which returns a
// Promise of the operation's answer object. A rejected call (a failure that escaped the
// operation) is turned into {ok: false, error} here, so callers handle one shape.

let api = null;
const listeners = new Set();

export function attach(panelApi) {
  api = panelApi;
}

export function isAttached() {
  return !!api;
}

// Activity of the page: every finished call, newest last, for the overview.
export const activity = [];

export function onCall(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

const QUIET = new Set(['health_quick', 'veltrin_me', 'tracking_live', 'veltrin_tracking_live', 'pop_pending_notify_action',
  'is_panel_hidden', 'logs', 'telemetry_event']);

export async function call(op, ...args) {
  const started = performance.now();
  let res;
  try {
    if (!api || typeof api[op] !== 'function') throw new Error(`Операция ${op} недоступна`);
    res = await api[op](...args);
    if (!res || typeof res !== 'object') res = { ok: false, error: 'Пустой ответ панели' };
  } catch (e) {
    res = { ok: false, error: (e && e.message) || String(e) || 'Ошибка вызова' };
  }
  if (!res.ok && (res.error === undefined || res.error === null || res.error === '')) {
    res = { ...res, error: 'Операция не выполнена' };
  }
  const entry = { op, ok: !!res.ok, error: res.ok ? '' : String(res.error), at: Date.now(),
    ms: Math.round(performance.now() - started) };
  if (!QUIET.has(op) || !res.ok) {
    activity.push(entry);
    if (activity.length > 200) activity.shift();
  }
  for (const fn of listeners) {
    try { fn(entry); } catch { /* a listener never breaks a call */ }
  }
  return res;
}

export function errorText(res) {
  return res && !res.ok ? String(res.error) : '';
}

// The list in an answer's data: the data itself when it is one, else its `items`.
export function listOf(data) {
  if (Array.isArray(data)) return data;
  if (data && Array.isArray(data.items)) return data.items;
  return [];
}
