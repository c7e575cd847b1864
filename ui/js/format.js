// How the page writes values for a trader: times in the user's own zone (with the zone named
// where it matters), numbers with the Russian decimal comma, plurals, sizes and durations.
// Text only: the DOM pieces built from these live in display.js and the widget modules.

const nf2 = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 2 });

// Making an Intl formatter costs far more than using one (a long list formats thousands of
// values), so each set of options is made once.
const formatters = new Map();
function formatter(Kind, options) {
  const key = `${Kind.name} ${JSON.stringify(options)}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Kind('ru-RU', options);
    formatters.set(key, f);
  }
  return f;
}

export function fmtNum(v, digits) {
  if (v === null || v === undefined || v === '') return '—';
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  if (digits !== undefined) {
    return formatter(Intl.NumberFormat, { maximumFractionDigits: digits }).format(n);
  }
  return nf2.format(n);
}

// Digits after the comma that suit a price of this size.
export function priceDigits(n) {
  const a = Math.abs(n);
  return a >= 1000 ? 2 : a >= 10 ? 3 : a >= 1 ? 4 : a >= 0.01 ? 5 : 8;
}

export function fmtPrice(v, digits) {
  if (v === null || v === undefined || v === '') return '—';
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  return formatter(Intl.NumberFormat, { maximumFractionDigits: digits ?? priceDigits(n) }).format(n);
}

export function fmtPct(v) {
  if (v === null || v === undefined || v === '') return '—';
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  return (n > 0 ? '+' : '') + nf2.format(n) + '%';
}

export function pctClass(v) {
  const n = Number(v);
  return !Number.isFinite(n) || n === 0 ? '' : n > 0 ? 'pos' : 'neg';
}

export function fmtMoney(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return v === undefined || v === null ? '—' : String(v);
  if (Math.abs(n) >= 1e9) return nf2.format(n / 1e9) + ' млрд';
  if (Math.abs(n) >= 1e6) return nf2.format(n / 1e6) + ' млн';
  if (Math.abs(n) >= 1e3) return nf2.format(n / 1e3) + ' тыс';
  return nf2.format(n);
}

// plural(5, ['сигнал', 'сигнала', 'сигналов']) → 'сигналов'.
export function plural(n, [one, few, many]) {
  const a = Math.abs(Math.trunc(Number(n) || 0));
  const ten = a % 10;
  const hundred = a % 100;
  if (ten === 1 && hundred !== 11) return one;
  if (ten >= 2 && ten <= 4 && (hundred < 12 || hundred > 14)) return few;
  return many;
}

export function countOf(n, forms) {
  return `${fmtNum(n, 0)} ${plural(n, forms)}`;
}

// "Показано 12 из 200" for a filtered list; either way it says when the server's limit cut it.
export function listSummary(shown, total, limit, forms = ['сигнал', 'сигнала', 'сигналов']) {
  if (!total) return '';
  const cut = total >= limit ? ` — список обрезан лимитом ${limit}: выберите больший лимит или меньший период` : '';
  return shown === total ? `${countOf(total, forms)}${cut}` : `Показано ${shown} из ${total}${cut}`;
}

export function fmtBytes(n) {
  const v = Number(n);
  if (!Number.isFinite(v) || v < 0) return '—';
  if (v >= 1073741824) return `${fmtNum(v / 1073741824, 1)} ГБ`;
  if (v >= 1048576) return `${fmtNum(v / 1048576, 1)} МБ`;
  if (v >= 1024) return `${fmtNum(v / 1024, 1)} КБ`;
  return `${fmtNum(v, 0)} Б`;
}

export function fmtDuration(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0));
  const d = Math.floor(s / 86400);
  const hh = Math.floor((s % 86400) / 3600);
  const mm = Math.floor((s % 3600) / 60);
  if (d) return `${d} д ${hh} ч`;
  if (hh) return `${hh} ч ${mm} мин`;
  if (mm) return `${mm} мин ${s % 60} с`;
  return `${s} с`;
}

export function fmtElapsed(ms) {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s} с`;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// ---- times ----

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

// A moment from seconds, milliseconds or an ISO text. A date without a time ("2026-01-10") is
// a calendar day, not midnight UTC: it becomes local midnight of that day, so no zone west of
// Greenwich shows it as the day before.
export function toDate(v) {
  if (v === null || v === undefined || v === '') return null;
  if (v instanceof Date) return Number.isNaN(v.getTime()) ? null : v;
  if (typeof v === 'number') return Number.isFinite(v) ? new Date(v < 1e12 ? v * 1000 : v) : null;
  const s = String(v).trim();
  const day = DATE_ONLY.exec(s);
  if (day) return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
  if (/^\d+(\.\d+)?$/.test(s)) return toDate(Number(s));
  const d = new Date(s);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function isDateOnly(v) {
  return typeof v === 'string' && DATE_ONLY.test(v.trim());
}

function hhmm(d) {
  return formatter(Intl.DateTimeFormat, { hour: '2-digit', minute: '2-digit' }).format(d);
}

// Local time of a moment; the date is added when it is not today.
export function fmtTime(v, withDate = true) {
  const d = toDate(v);
  if (!d) return v ? String(v) : '—';
  if (isDateOnly(v)) return fmtDate(v);
  const sameDay = d.toDateString() === new Date().toDateString();
  if (!withDate || sameDay) return hhmm(d);
  return `${formatter(Intl.DateTimeFormat, { day: '2-digit', month: '2-digit' }).format(d)} ${hhmm(d)}`;
}

export function fmtDate(v) {
  const d = toDate(v);
  if (!d) return v ? String(v) : '—';
  return formatter(Intl.DateTimeFormat, { day: '2-digit', month: '2-digit', year: 'numeric' }).format(d);
}

// Local time of day with seconds ("14:05:09"), for a stamp that changes often (the log).
export function fmtClock(at = Date.now()) {
  return new Date(at).toLocaleTimeString('ru-RU');
}

// "обновлено 14:05" for a stamp of the last good load.
export function fmtStamp(at = Date.now()) {
  return `обновлено ${hhmm(new Date(at))}`;
}

// The user's zone as a trader reads it: "МСК" for Moscow time, otherwise "UTC+3" or "UTC−3:30".
export function zoneLabel(at = new Date()) {
  let name = '';
  try { name = Intl.DateTimeFormat().resolvedOptions().timeZone || ''; } catch { /* no zone database */ }
  if (name === 'Europe/Moscow') return 'МСК';
  const off = -at.getTimezoneOffset();
  if (!off) return 'UTC';
  const a = Math.abs(off);
  const mins = a % 60 ? `:${String(a % 60).padStart(2, '0')}` : '';
  return `UTC${off > 0 ? '+' : '−'}${Math.floor(a / 60)}${mins}`;
}
