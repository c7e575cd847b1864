// The page's link to the bot server, checked the way the user's standing allows: with an
// administrator token through the health check, with a Veltrin session through the profile,
// and not at all when neither is there. Keeps state.link, draws the indicator in the sidebar
// and announces changes as CONNECTION (events.js): {connected, cameBack, error}.
import { call } from './api.js';
import { h, clear } from './dom.js';
import { describeError, PANEL_SETTINGS, VELTRIN_SIGN_IN, FIX_LABELS } from './errors.js';
import { emit, OPEN_SECTION } from './events.js';

// What the user has: a server address, an administrator token, a Veltrin session.
export function accessOf(config) {
  const c = config || {};
  return {
    host: String(c.host ?? '').trim(),
    admin: !!String(c.token ?? '').trim(),
    veltrin: !!String(c.veltrin_session ?? '').trim(),
    adminCapable: !!c.admin_capable,
  };
}

const SHORT = {
  unreachable: 'Сервер недоступен',
  timeout: 'Сервер не отвечает',
  auth: 'Токен отклонён',
  session: 'Сессия Veltrin недействительна',
  server: 'Ошибка сервера',
  status: 'Сервер отклонил запрос',
  answer: 'Непонятный ответ сервера',
  other: 'Нет связи с ботом',
};

function shortText(e) {
  const base = SHORT[e.kind] || SHORT.other;
  return e.status && (e.kind === 'auth' || e.kind === 'server') ? `${base} (${e.status})` : base;
}

function fixButton(target) {
  return h('button', { class: 'btn btn-small btn-ghost', type: 'button',
    onclick: () => emit(OPEN_SECTION, target) }, FIX_LABELS[target]);
}

function draw(view) {
  const el = document.getElementById('conn');
  const help = document.getElementById('conn-help');
  if (!el) return;
  el.className = `conn conn-${view.tone}`;
  // The region is announced: only a change of state goes into it; the latency, which changes at
  // every check, sits beside it out of the screen reader's way.
  const text = el.querySelector('.conn-text');
  if (text.textContent !== view.text) text.textContent = view.text;
  const ms = el.querySelector('.conn-ms');
  if (ms) ms.textContent = view.ms || '';
  el.title = view.title || '';
  if (help) clear(help, view.help ? h('div', {}, view.help) : null, (view.fixes || []).map(fixButton));
}

// Whether a failed profile request means the server refused the session: it answered (no
// transport failure, no server fault) and said no, in its own words or in the standard ones.
export function sessionRefused(error) {
  return ['session', 'auth', 'status', 'other'].includes(describeError(error).kind);
}

// The one answer to "is the Veltrin session good?", for every place that shows it:
// 'none' (no session), 'checking' (not checked since it was set), 'active', 'refused', or
// 'unknown' (the server could not be asked).
export function sessionState(config, link) {
  const session = String(config?.veltrin_session ?? '').trim();
  if (!session) return 'none';
  if (!link || link.checkedSession !== session || link.session === undefined) return 'checking';
  return link.session;
}

// One check; answers the new link {admin, veltrin, connected, error, session, checkedSession}.
// admin and veltrin are true, false, or null when that road is not open to the user; session
// is sessionState's word for the session that was checked.
export async function checkLink(config) {
  const a = accessOf(config);
  const where = a.host ? `${a.host}:${config.port}` : '';
  if (!a.host) {
    draw({ tone: 'bad', text: 'Сервер не задан', help: 'Укажите адрес сервера бота.', fixes: [PANEL_SETTINGS] });
    return { admin: null, veltrin: null, connected: false, error: '', session: 'none', checkedSession: '' };
  }
  if (!a.admin && !a.veltrin) {
    draw({ tone: 'idle', text: 'Вход не выполнен', title: where,
      help: 'Укажите токен администратора или войдите в Veltrin.', fixes: [PANEL_SETTINGS, VELTRIN_SIGN_IN] });
    return { admin: null, veltrin: null, connected: false, error: '', session: 'none', checkedSession: '' };
  }
  const [adminRes, veltrinRes] = await Promise.all([
    a.admin ? call('health_quick') : null,
    a.veltrin ? call('veltrin_me') : null,
  ]);
  const link = {
    admin: adminRes ? !!adminRes.ok : null,
    veltrin: veltrinRes ? !!veltrinRes.ok : null,
    connected: !!(adminRes?.ok || veltrinRes?.ok),
    error: '',
    session: !veltrinRes ? 'none' : veltrinRes.ok ? 'active' : sessionRefused(veltrinRes.error) ? 'refused' : 'unknown',
    checkedSession: String(config.veltrin_session ?? '').trim(),
  };
  const failed = adminRes && !adminRes.ok ? adminRes : veltrinRes && !veltrinRes.ok ? veltrinRes : null;
  if (failed) link.error = String(failed.error);
  if (!failed) {
    const ms = adminRes ? adminRes.ms : veltrinRes.ms;
    const who = a.admin ? 'Подключено' : 'Veltrin · подключено';
    draw({ tone: 'ok', text: who, ms: ms !== undefined ? `· ${ms} мс` : '', title: where });
    return link;
  }
  const e = describeError(failed.error);
  if (failed === veltrinRes && link.session === 'refused') Object.assign(e, { kind: 'session', fix: VELTRIN_SIGN_IN });
  // The session road failing while the administrator one works (or the other way round) is
  // named as such: the sections of the working road still load.
  const partial = link.connected ? ' (частично)' : '';
  draw({ tone: link.connected ? 'warn' : 'bad', text: `${shortText(e)}${partial}`, title: `${where}\n${failed.error}`,
    help: e.kind === 'session' ? `${/^Сессия недействительна/.test(e.headline) ? '' : `${e.headline} `}Войдите в Veltrin снова.` : e.headline,
    fixes: e.fix ? [e.fix] : [] });
  return link;
}
