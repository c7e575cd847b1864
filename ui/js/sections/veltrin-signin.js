// Veltrin sign-in and profile: guest, Telegram, a site link or the browser; the profile with
// the day's Analyzer attempts, session refresh and sign-out.
import { call } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox, showMsg, clearMsg, markField } from '../messages.js';
import { busy, toast } from '../feedback.js';
import { confirmDialog } from '../controls.js';
import { kv } from '../display.js';
import { fmtTime, zoneLabel } from '../format.js';
import { parseJsonObject } from '../errors.js';

// A browser sign-in that the site ended with its own text: the text is the site's message, in
// the details line, never the panel's headline (any page could have sent it).
const SITE_MESSAGE = 'Сайт не завершил вход. Сообщение сайта: ';

function showSiteMessage(box, error) {
  box.className = 'msg msg-error';
  box.setAttribute('role', 'alert');
  clear(box, h('div', { class: 'msg-head' }, 'Вход через браузер: сайт не завершил вход.'),
    h('div', { class: 'msg-details' }, `Сообщение сайта: ${error.slice(SITE_MESSAGE.length)}`));
}

function userType(u) {
  if (!u || typeof u !== 'object') return 'гость';
  if (u.is_admin) return 'администратор';
  if (u.has_access || u.has_paid_access || u.has_volume_access) return 'подписчик';
  if (u.is_guest) return 'гость';
  if (u.telegram_id) return 'Telegram';
  return 'гость';
}

export function signInPane(ctx) {
  const signedIn = () => !!(ctx.state.config && ctx.state.config.veltrin_session);
  let lastProfile = null;
  const profileMsg = msgBox();
  const profileBox = h('div', { class: 'muted' }, '…');
  const meBtn = h('button', { class: 'btn btn-small', type: 'button' }, '↻ Профиль');
  const refreshBtn = h('button', { class: 'btn', type: 'button' }, 'Обновить сессию');
  const logoutBtn = h('button', { class: 'btn btn-danger', type: 'button' }, 'Выйти');
  const guestBtn = h('button', { class: 'btn btn-primary', type: 'button' }, 'Войти как гость');
  const browserBtn = h('button', { class: 'btn btn-primary', type: 'button' }, 'Войти через сайт в браузере');
  const linkInput = h('input', { type: 'text', id: 'veltrin-link', placeholder: 'Ссылка входа с сайта', style: 'flex:1;min-width:260px' });
  const linkBtn = h('button', { class: 'btn', type: 'button' }, 'Войти по ссылке');
  const tgInput = h('textarea', { rows: 5, id: 'veltrin-telegram', spellcheck: 'false',
    placeholder: '{"id": 123456789, "first_name": "Иван", "username": "ivan", "auth_date": 1700000000, "hash": "…"}' });
  const tgBtn = h('button', { class: 'btn', type: 'button' }, 'Войти через Telegram');
  const tgOpen = h('button', { class: 'btn btn-ghost', type: 'button' }, 'Открыть бота в Telegram ↗');
  const signinMsg = msgBox();

  const el = h('div', { role: 'tabpanel', 'aria-label': 'Профиль' },
    h('div', { class: 'grid grid-2' },
      h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Профиль'), meBtn), profileBox,
        h('div', { class: 'row', style: 'margin-top:14px' }, refreshBtn, logoutBtn), profileMsg),
      h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Вход')),
        h('div', { class: 'row' }, guestBtn, browserBtn),
        h('p', { class: 'muted small' }, 'Вход через браузер откроет сайт; панель ждёт подтверждения до 3 минут, можно работать в других разделах.'),
        h('div', { class: 'row' }, linkInput, linkBtn),
        h('h3', { style: 'margin:16px 0 6px' }, 'Telegram'),
        h('label', { class: 'field' }, h('span', {}, 'Данные входа Telegram (JSON-объект от виджета входа)'), tgInput),
        h('div', { class: 'row', style: 'margin-top:8px' }, tgBtn, tgOpen),
        signinMsg)));

  async function loadMe() {
    if (!signedIn()) {
      clear(profileBox, h('div', { class: 'muted' }, 'Вы не вошли в Veltrin. Выберите способ входа справа.'));
      refreshBtn.disabled = true;
      logoutBtn.disabled = true;
      return;
    }
    refreshBtn.disabled = false;
    logoutBtn.disabled = false;
    const res = await call('veltrin_me');
    if (!res.ok) {
      clear(profileBox, h('div', { class: 'muted' }, 'Профиль недоступен'));
      showMsg(profileMsg, 'error', res.error);
      return;
    }
    clearMsg(profileMsg);
    const u = res.data || {};
    lastProfile = u;
    const name = u.name || u.username || u.first_name || u.user_id || 'Пользователь';
    const limit = u.analyze_limit ?? u.limits?.limit;
    const used = u.analyze_used ?? u.limits?.used;
    clear(profileBox,
      h('div', { class: 'profile' }, h('div', { class: 'avatar', 'aria-hidden': 'true' }, String(name).slice(0, 1).toUpperCase()),
        h('div', {}, h('div', { style: 'font-weight:700;font-size:16px' }, name), h('div', { class: 'muted' }, userType(u)))),
      h('div', { style: 'margin-top:12px' }, kv([
        ['ID', u.user_id ?? u.id],
        ['Telegram', u.telegram_id ?? undefined],
        ['Доступ', u.has_paid_access ? 'платный' : u.has_access ? 'есть' : 'базовый'],
        ['Анализер сегодня', limit !== undefined ? `${used ?? 0} из ${limit}` : undefined],
        ['Сессия до', u.expires_at ? `${fmtTime(u.expires_at)} ${zoneLabel()}` : undefined],
      ])));
  }

  async function afterSignIn(res, how) {
    if (!res.ok && String(res.error).startsWith(SITE_MESSAGE)) {
      showSiteMessage(signinMsg, String(res.error));
      return;
    }
    if (!res.ok) {
      showMsg(signinMsg, 'error', res.error, { prefix: how, authText: 'Сервер не принял вход: ссылка устарела или неверна' });
      return;
    }
    await ctx.reloadConfig();
    showMsg(signinMsg, 'ok', `Вход выполнен (${how.toLowerCase()})`);
    toast('Вход в Veltrin выполнен', 'ok', 3000);
    loadMe();
  }

  guestBtn.addEventListener('click', async () => {
    clearMsg(signinMsg);
    // A guest sign-in replaces the session on this computer, a paid one included.
    if (signedIn()) {
      const paid = lastProfile && (lastProfile.has_paid_access || lastProfile.has_access || lastProfile.has_volume_access);
      const ok = await confirmDialog('Войти как гость?', paid
        ? 'Сейчас вы вошли с подпиской. Гостевой вход заменит эту сессию на компьютере, и подписка будет недоступна до нового входа.'
        : 'Гостевой вход заменит текущую сессию Veltrin на этом компьютере.', 'Войти как гость');
      if (!ok) return;
    }
    afterSignIn(await busy(guestBtn, () => call('veltrin_auth_guest'), { label: 'Вход' }), 'Вход гостем');
  });
  browserBtn.addEventListener('click', async () => {
    clearMsg(signinMsg);
    showMsg(signinMsg, 'info', 'Открыт сайт в браузере. Войдите там — панель ждёт до 3 минут.');
    const res = await busy(browserBtn, () => call('start_site_auth'),
      { label: 'Ожидание входа', long: true, hint: 'до 3 минут' });
    afterSignIn(res, 'Вход через браузер');
  });
  linkBtn.addEventListener('click', async () => {
    clearMsg(signinMsg);
    const link = linkInput.value.trim();
    if (!markField(linkInput, link ? '' : 'Вставьте ссылку входа с сайта', { box: signinMsg })) {
      linkInput.focus();
      return;
    }
    const res = await busy(linkBtn, () => call('veltrin_auth_site_link', link), { label: 'Вход' });
    if (res.ok) linkInput.value = '';
    afterSignIn(res, 'Вход по ссылке');
  });
  tgBtn.addEventListener('click', async () => {
    clearMsg(signinMsg);
    const { value: payload, error } = parseJsonObject(tgInput.value);
    if (!markField(tgInput, error ? `Данные Telegram: ${error}` : '', { box: signinMsg })) {
      tgInput.focus();
      return;
    }
    afterSignIn(await busy(tgBtn, () => call('veltrin_auth_telegram', payload), { label: 'Вход' }), 'Вход через Telegram');
  });
  tgOpen.addEventListener('click', async () => {
    const bot = String(ctx.state.config?.telegram_bot_username || '').trim().replace(/^@/, '');
    if (!bot) {
      showMsg(signinMsg, 'error', 'Имя Telegram-бота не задано: укажите его в «Настройках панели»');
      return;
    }
    const res = await call('open_external', `https://t.me/${bot}`);
    if (!res.ok) showMsg(signinMsg, 'error', res.error);
  });
  refreshBtn.addEventListener('click', async () => {
    clearMsg(profileMsg);
    const res = await busy(refreshBtn, () => call('veltrin_refresh'), { label: 'Обновление' });
    if (!res.ok) {
      showMsg(profileMsg, 'error', res.error);
      return;
    }
    const token = res.data && typeof res.data.session_token === 'string' ? res.data.session_token.trim() : '';
    if (token) {
      const saved = await call('save_veltrin_session', token);
      if (!saved.ok) {
        showMsg(profileMsg, 'error', `Новая сессия не сохранена: ${saved.error}`);
        return;
      }
      await ctx.reloadConfig();
    }
    showMsg(profileMsg, 'ok', 'Сессия обновлена');
    loadMe();
  });
  logoutBtn.addEventListener('click', async () => {
    if (!await confirmDialog('Выйти из Veltrin?', 'Сессия будет удалена с этого компьютера.', 'Выйти')) return;
    const res = await call('save_veltrin_session', '');
    if (!res.ok) {
      showMsg(profileMsg, 'error', res.error);
      return;
    }
    await ctx.reloadConfig();
    showMsg(profileMsg, 'ok', 'Вы вышли из Veltrin');
    loadMe();
  });
  meBtn.addEventListener('click', () => busy(meBtn, loadMe, { label: 'Загрузка' }));
  return { el, show: loadMe };
}

