// Veltrin: sign-in (guest, Telegram, site link, browser), profile, session refresh and sign-out,
// the Analyzer with a query history, signals and outcomes, tracked signals and the ban list.
import { call } from '../api.js';
import {
  h, clear, msgBox, showMsg, clearMsg, busy, listOf, kv, jsonBlock, tabStrip, toast, confirmDialog, fmtTime,
  fmtPrice, fmtPct, pctClass, sidePill, fmtNum,
} from '../dom.js';
import { openDetail } from '../detail.js';
import { signalTable } from '../signal-table.js';
import { appForeground } from '../notifier.js';

export const HISTORY_KEY = 'korvan.panel.analyzer-history.v1';
const HISTORY_MAX = 30;

function loadHistory() {
  try {
    const v = JSON.parse(localStorage.getItem(HISTORY_KEY) || '[]');
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

function saveHistory(list) {
  try { localStorage.setItem(HISTORY_KEY, JSON.stringify(list.slice(0, HISTORY_MAX))); } catch { /* full */ }
}

function userType(u) {
  if (!u || typeof u !== 'object') return 'гость';
  if (u.is_admin) return 'администратор';
  if (u.has_access || u.has_paid_access || u.has_volume_access) return 'подписчик';
  if (u.is_guest) return 'гость';
  if (u.telegram_id) return 'Telegram';
  return 'гость';
}

export default {
  id: 'veltrin',
  title: 'Veltrin',
  icon: '✦',
  create(ctx) {
    const panes = {};
    const loaders = {};
    let active = 'profile';
    const strip = tabStrip([
      ['profile', 'Профиль'], ['analyzer', 'Анализер'], ['signals', 'Сигналы'], ['outcomes', 'Исходы'],
      ['tracking', 'Трекинг'], ['bans', 'Бан-лист'],
    ], (id) => {
      active = id;
      for (const [k, p] of Object.entries(panes)) p.hidden = k !== id;
      loaders[id]?.();
    }, 'Разделы Veltrin');
    const sessionNote = h('span', { class: 'muted small' });
    const el = h('section', {}, h('div', { class: 'section-head' }, h('h1', {}, 'Veltrin'), sessionNote), strip);

    const signedIn = () => !!(ctx.state.config && ctx.state.config.veltrin_session);
    function updateNote() {
      sessionNote.textContent = signedIn() ? 'Сессия активна' : 'Вход не выполнен';
    }

    // ---------- Профиль и вход ----------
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

    panes.profile = h('div', { role: 'tabpanel', 'aria-label': 'Профиль' },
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
      updateNote();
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
          ['Сессия до', u.expires_at ? fmtTime(u.expires_at) : undefined],
        ])));
    }

    async function afterSignIn(res, how) {
      if (!res.ok) {
        showMsg(signinMsg, 'error', `${how}: ${res.error}`);
        return;
      }
      await ctx.reloadConfig();
      updateNote();
      showMsg(signinMsg, 'ok', `Вход выполнен (${how.toLowerCase()})`);
      toast('Вход в Veltrin выполнен', 'ok', 3000);
      loadMe();
    }

    guestBtn.addEventListener('click', async () => {
      clearMsg(signinMsg);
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
      if (!link) {
        linkInput.setAttribute('aria-invalid', 'true');
        showMsg(signinMsg, 'error', 'Вставьте ссылку входа с сайта');
        linkInput.focus();
        return;
      }
      linkInput.removeAttribute('aria-invalid');
      const res = await busy(linkBtn, () => call('veltrin_auth_site_link', link), { label: 'Вход' });
      if (res.ok) linkInput.value = '';
      afterSignIn(res, 'Вход по ссылке');
    });
    tgBtn.addEventListener('click', async () => {
      clearMsg(signinMsg);
      let payload;
      try {
        payload = JSON.parse(tgInput.value);
        if (!payload || typeof payload !== 'object' || Array.isArray(payload)) throw new Error('нужен объект { … }');
        tgInput.removeAttribute('aria-invalid');
      } catch (e) {
        tgInput.setAttribute('aria-invalid', 'true');
        showMsg(signinMsg, 'error', `Данные Telegram: ${e.message}`);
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
    loaders.profile = loadMe;

    // ---------- Анализер ----------
    const query = h('input', { type: 'text', id: 'analyzer-query', placeholder: 'Например: top, BTC, ETH 4h', style: 'flex:1;min-width:260px', autocomplete: 'off' });
    const askBtn = h('button', { class: 'btn btn-primary', type: 'submit' }, 'Спросить');
    const quick = ['top', 'BTC', 'ETH', 'SOL'].map((q) => h('button', { class: 'btn btn-small', type: 'button', onclick: () => { query.value = q; ask(); } }, q));
    const analyzerMsg = msgBox();
    const answerBox = h('div');
    const historyBox = h('ul', { class: 'history', 'aria-label': 'История запросов' });
    const clearHistory = h('button', { class: 'btn btn-ghost btn-small', type: 'button' }, 'Очистить');
    const askForm = h('form', { class: 'row' }, query, askBtn);
    let running = 0;

    panes.analyzer = h('div', { role: 'tabpanel', 'aria-label': 'Анализер', hidden: true },
      h('div', { class: 'grid', style: 'grid-template-columns: minmax(0,1fr) 300px' },
        h('div', {},
          h('div', { class: 'card' }, askForm, h('div', { class: 'row tight', style: 'margin-top:10px' }, h('span', { class: 'muted small' }, 'Быстро:'), quick),
            h('p', { class: 'muted small', style: 'margin-bottom:0' }, 'Ответ обычно приходит за секунды; запрос top может идти до 6 минут. Можно переключиться в другие разделы — о готовом ответе придёт уведомление.'),
            analyzerMsg),
          answerBox),
        h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'История'), clearHistory), historyBox)));

    function renderAnswer(entry) {
      const d = entry.data || {};
      const items = Array.isArray(d.items) ? d.items : [];
      const limits = d.limits || d.limit;
      clear(answerBox, h('div', { class: 'card' },
        h('div', { class: 'card-head' }, h('h2', {}, `«${entry.query}»`), h('span', { class: 'muted small' },
          `${fmtTime(entry.at)}${entry.ms !== undefined ? ` · ${(entry.ms / 1000).toFixed(1)} с` : ''}`)),
        entry.ok ? [
          d.answer || d.text ? h('div', { class: 'answer' }, d.answer || d.text) : null,
          items.length ? h('div', { class: 'table-wrap', style: 'margin-top:12px' }, h('table', { class: 'data', 'aria-label': 'Результаты Анализера' },
            h('thead', {}, h('tr', {}, h('th', {}, 'Символ'), h('th', { class: 'right' }, 'Цена'), h('th', { class: 'right' }, 'Изм.'), h('th', { class: 'right' }, 'Оценка'), h('th', {}, 'Комментарий'))),
            h('tbody', {}, items.map((it) => h('tr', {}, h('td', {}, h('b', {}, it.symbol ?? '—')), h('td', { class: 'num right' }, fmtPrice(it.price)),
              h('td', { class: `num right ${pctClass(it.change_pct)}` }, fmtPct(it.change_pct)), h('td', { class: 'num right' }, it.score ?? '—'),
              h('td', {}, it.comment ?? '')))))) : null,
          limits && typeof limits === 'object' ? h('div', { class: 'muted small', style: 'margin-top:10px' }, `Использовано сегодня: ${limits.used ?? '?'} из ${limits.limit ?? '?'}`) : null,
          !d.answer && !d.text && !items.length ? jsonBlock(d) : null,
        ] : h('div', { class: 'msg msg-error', role: 'alert' }, entry.error)));
    }

    function renderHistory() {
      const list = loadHistory();
      clear(historyBox, list.length ? list.map((e) => h('li', {}, h('button', { class: 'btn btn-ghost', type: 'button',
        title: e.ok ? 'Показать ответ' : e.error, onclick: () => renderAnswer(e) },
      h('span', { class: e.ok ? '' : 'neg' }, e.ok ? '✓' : '✕'), h('span', { style: 'flex:1;overflow:hidden;text-overflow:ellipsis' }, e.query),
      h('span', { class: 'faint small' }, fmtTime(e.at)))))
        : h('li', { class: 'muted small' }, 'Запросов ещё не было'));
    }

    async function ask() {
      const q = query.value.trim();
      if (!q) {
        query.setAttribute('aria-invalid', 'true');
        showMsg(analyzerMsg, 'error', 'Введите запрос');
        query.focus();
        return;
      }
      query.removeAttribute('aria-invalid');
      clearMsg(analyzerMsg);
      running += 1;
      const started = Date.now();
      const res = await busy(askBtn, () => call('veltrin_analyze', q), { label: 'Анализ', long: true, hint: q });
      running -= 1;
      const entry = { query: q, at: Date.now(), ok: !!res.ok, ms: res.ms ?? Date.now() - started };
      if (res.ok) {
        entry.data = res.data;
        const first = String((res.data && (res.data.answer || res.data.text)) || '').split('\n')[0].slice(0, 140);
        call('desktop_notify', 'Анализер: ответ готов', first ? `${q}: ${first}` : q, 'analyzer', 'veltrin', appForeground(), false);
      } else {
        entry.error = res.error;
        showMsg(analyzerMsg, 'error', res.error);
        if (ctx.state.current !== 'veltrin') toast(`Анализер: ${res.error}`, 'error', 10000);
      }
      const list = loadHistory();
      list.unshift(entry);
      saveHistory(list);
      renderHistory();
      renderAnswer(entry);
    }
    askForm.addEventListener('submit', (e) => {
      e.preventDefault();
      ask();
    });
    clearHistory.addEventListener('click', () => {
      saveHistory([]);
      renderHistory();
    });
    loaders.analyzer = () => {
      renderHistory();
      if (!running) query.focus();
    };

    // ---------- Сигналы ----------
    const sigHours = h('select', { 'aria-label': 'Период' }, [[24, '24 часа'], [72, '3 дня'], [168, '7 дней'], [720, '30 дней']]
      .map(([v, t]) => h('option', { value: String(v), selected: v === 168 }, t)));
    const sigLimit = h('select', { 'aria-label': 'Лимит' }, [50, 100, 200, 500].map((v) => h('option', { value: String(v), selected: v === 200 }, `до ${v}`)));
    const sigBtn = h('button', { class: 'btn btn-primary', type: 'button' }, '↻ Загрузить');
    const sigMsg = msgBox();
    const sigBox = h('div');
    panes.signals = h('div', { role: 'tabpanel', 'aria-label': 'Сигналы Veltrin', hidden: true },
      h('div', { class: 'row', style: 'margin-bottom:12px' }, sigHours, sigLimit, sigBtn), sigMsg, sigBox);
    async function loadSignals() {
      clearMsg(sigMsg);
      const res = await call('veltrin_signals', Number(sigHours.value), Number(sigLimit.value));
      if (!res.ok) {
        showMsg(sigMsg, 'error', res.error);
        clear(sigBox);
        return;
      }
      const items = listOf(res.data);
      clear(sigBox, items.length ? signalTable(items, {
        columns: ['time', 'symbol', 'side', 'price', 'change', 'tf', 'status'],
        label: 'Сигналы Veltrin',
        onOpen: (it) => openDetail('veltrin', it),
      }) : h('div', { class: 'card empty' }, 'Сигналов за период нет'));
    }
    sigBtn.addEventListener('click', () => busy(sigBtn, loadSignals, { label: 'Загрузка' }));
    sigHours.addEventListener('change', loadSignals);
    sigLimit.addEventListener('change', loadSignals);
    loaders.signals = loadSignals;

    // ---------- Исходы ----------
    const outHours = h('select', { 'aria-label': 'Период' }, [[24, '24 часа'], [72, '3 дня'], [168, '7 дней'], [720, '30 дней']]
      .map(([v, t]) => h('option', { value: String(v), selected: v === 168 }, t)));
    const outBtn = h('button', { class: 'btn btn-primary', type: 'button' }, '↻ Загрузить');
    const outMsg = msgBox();
    const outStats = h('div', { class: 'grid grid-4', style: 'margin-bottom:14px' });
    const outBox = h('div');
    panes.outcomes = h('div', { role: 'tabpanel', 'aria-label': 'Исходы сигналов', hidden: true },
      h('div', { class: 'row', style: 'margin-bottom:12px' }, outHours, outBtn), outMsg, outStats, outBox);
    async function loadOutcomes() {
      clearMsg(outMsg);
      const res = await call('veltrin_signals_outcomes', Number(outHours.value), 200);
      if (!res.ok) {
        showMsg(outMsg, 'error', res.error);
        clear(outBox);
        clear(outStats);
        return;
      }
      const items = listOf(res.data);
      const tp = items.filter((i) => i.result === 'tp').length;
      const sl = items.filter((i) => i.result === 'sl').length;
      const avg = items.length ? items.reduce((s, i) => s + (Number(i.pnl_pct) || 0), 0) / items.length : 0;
      const stat = (l, v, cls = '') => h('div', { class: 'card stat' }, h('div', { class: 'stat-label' }, l), h('div', { class: `stat-value ${cls}` }, v));
      clear(outStats, stat('Сигналов', fmtNum(items.length)), stat('Тейк-профит', fmtNum(tp), 'pos'), stat('Стоп', fmtNum(sl), 'neg'),
        stat('Средний PnL', fmtPct(avg.toFixed(2)), pctClass(avg)));
      const name = { tp: 'тейк', sl: 'стоп', open: 'открыт' };
      clear(outBox, items.length ? h('div', { class: 'table-wrap' }, h('table', { class: 'data', 'aria-label': 'Исходы сигналов' },
        h('thead', {}, h('tr', {}, ['Время', 'Символ', 'Сторона', 'Вход', 'Выход', 'Итог', 'PnL', 'Макс. PnL'].map((t) => h('th', {}, t)))),
        h('tbody', {}, items.map((i) => h('tr', {}, h('td', { class: 'num' }, fmtTime(i.created_at)), h('td', {}, h('b', {}, i.symbol ?? '—')),
          h('td', {}, sidePill(i.side)), h('td', { class: 'num' }, fmtPrice(i.entry)), h('td', { class: 'num' }, fmtPrice(i.exit_price)),
          h('td', {}, h('span', { class: `pill ${i.result === 'tp' ? 'pill-tp' : i.result === 'sl' ? 'pill-short' : 'pill-info'}` }, name[i.result] || i.result || '—')),
          h('td', { class: `num ${pctClass(i.pnl_pct)}` }, fmtPct(i.pnl_pct)), h('td', { class: `num ${pctClass(i.max_pnl_pct)}` }, fmtPct(i.max_pnl_pct)))))))
        : h('div', { class: 'card empty' }, 'Исходов за период нет'));
    }
    outBtn.addEventListener('click', () => busy(outBtn, loadOutcomes, { label: 'Загрузка' }));
    outHours.addEventListener('change', loadOutcomes);
    loaders.outcomes = loadOutcomes;

    // ---------- Трекинг ----------
    const trBtn = h('button', { class: 'btn btn-primary', type: 'button' }, '↻ Обновить');
    const trMsg = msgBox();
    const trBox = h('div');
    panes.tracking = h('div', { role: 'tabpanel', 'aria-label': 'Трекинг Veltrin', hidden: true },
      h('div', { class: 'row', style: 'margin-bottom:12px' }, trBtn), trMsg, trBox);
    async function loadTracking() {
      clearMsg(trMsg);
      const res = await call('veltrin_tracking');
      if (!res.ok) {
        showMsg(trMsg, 'error', res.error);
        clear(trBox);
        return;
      }
      const items = listOf(res.data);
      clear(trBox, items.length ? signalTable(items, {
        columns: ['time', 'symbol', 'side', 'entry', 'current', 'pnl', 'status'],
        label: 'Трекинг Veltrin',
        onOpen: (it) => openDetail('veltrin', it),
      }) : h('div', { class: 'card empty' }, 'Нет сигналов в трекинге'));
    }
    trBtn.addEventListener('click', () => busy(trBtn, loadTracking, { label: 'Обновление' }));
    loaders.tracking = loadTracking;

    // ---------- Бан-лист ----------
    const banBtn = h('button', { class: 'btn btn-primary', type: 'button' }, '↻ Обновить');
    const banMsg = msgBox();
    const banBox = h('div');
    panes.bans = h('div', { role: 'tabpanel', 'aria-label': 'Бан-лист Veltrin', hidden: true },
      h('div', { class: 'row', style: 'margin-bottom:12px' }, banBtn), banMsg, banBox);
    async function loadBans() {
      clearMsg(banMsg);
      const res = await call('veltrin_ban_list');
      if (!res.ok) {
        showMsg(banMsg, 'error', res.error);
        clear(banBox);
        return;
      }
      const items = listOf(res.data);
      clear(banBox, items.length ? h('div', { class: 'table-wrap' }, h('table', { class: 'data', 'aria-label': 'Бан-лист Veltrin' },
        h('thead', {}, h('tr', {}, h('th', {}, 'Символ'), h('th', {}, 'Причина'))),
        h('tbody', {}, items.map((b) => h('tr', {}, h('td', {}, h('b', {}, typeof b === 'string' ? b : b.symbol)), h('td', {}, b.reason ?? ''))))))
        : h('div', { class: 'card empty' }, 'Бан-лист пуст'));
    }
    banBtn.addEventListener('click', () => busy(banBtn, loadBans, { label: 'Обновление' }));
    loaders.bans = loadBans;

    el.append(...Object.values(panes));
    window.addEventListener('korvan:config', updateNote);

    let first = true;
    return {
      el,
      show() {
        if (first) {
          first = false;
          strip.pick('profile', false);
        } else {
          loaders[active]?.();
        }
      },
    };
  },
};
