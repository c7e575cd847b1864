// Обзор: bot health, status and recent activity; on a first start, or for a user without an
// administrator token, what to do next.
import { call, activity, onCall, listOf } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox, showMsg, errorBox } from '../messages.js';
import { busy } from '../feedback.js';
import { kv, sidePill, statusPill, stat } from '../display.js';
import { fmtDuration, fmtTime, fmtNum, fmtPrice, zoneLabel } from '../format.js';
import { accessOf } from '../connection.js';
import { describeError } from '../errors.js';
import { createLoader } from '../loader.js';
import { accessGuide } from '../guide.js';
import { options } from '../options.js';
import { on, CONFIG } from '../events.js';

const LABELS = {
  ok: 'В порядке', status: 'Статус', version: 'Версия бота', uptime_sec: 'Аптайм', time: 'Время сервера',
  database: 'База данных', exchange_ws: 'Поток биржи', exchange_latency_ms: 'Задержка биржи, мс',
  state: 'Состояние', mode: 'Режим', exchange: 'Биржа', started_at: 'Запущен', symbols_total: 'Символов',
  symbols_banned: 'В бан-листе', signals_24h: 'Сигналов за 24 ч', open_signals: 'Открытых сигналов',
  tracking_active: 'В трекинге', last_scan_at: 'Последнее сканирование', scan_interval_sec: 'Интервал сканирования, с',
  cpu_percent: 'CPU, %', memory_mb: 'Память, МБ',
};

// The bot's own words for its states, as a trader reads them.
const WORDS = {
  ok: 'в порядке', running: 'работает', paused: 'на паузе', stopped: 'остановлен', starting: 'запускается',
  stopping: 'останавливается', error: 'ошибка', degraded: 'с перебоями', live: 'боевой', paper: 'бумажный',
  demo: 'демо', test: 'тестовый', connected: 'подключён', disconnected: 'отключён', reconnecting: 'переподключается',
  up: 'работает', down: 'не работает',
};

// The journal names the page's requests the way a trader would.
const OPS = {
  load_config: 'Настройки панели прочитаны', save_config: 'Подключение сохранено', save_notify_sound: 'Настройка звука',
  save_veltrin_session: 'Сессия Veltrin сохранена', get_autostart: 'Автозапуск: проверка', set_autostart: 'Автозапуск: изменение',
  play_notify_sound: 'Звук уведомления', desktop_notify: 'Уведомление', test_windows_toast: 'Тестовое уведомление',
  show_window: 'Показ окна', open_external: 'Открытие ссылки', panel_version_info: 'Версия панели',
  check_panel_update: 'Проверка обновлений', skip_panel_update: 'Пропуск версии', apply_panel_update: 'Установка обновления',
  veltrin_auth_guest: 'Вход гостем', veltrin_auth_telegram: 'Вход через Telegram', veltrin_auth_site_link: 'Вход по ссылке',
  start_site_auth: 'Вход через браузер', health: 'Проверка бота', health_quick: 'Связь с ботом', status: 'Статус бота',
  get_settings: 'Настройки бота', update_settings: 'Сохранение настроек бота', ban_list: 'Бан-лист', add_ban: 'Добавление в бан-лист',
  remove_ban: 'Удаление из бан-листа', signals: 'Сигналы', restart: 'Перезапуск бота', deploy_manifest: 'Файлы бота',
  deploy_files: 'Деплой', logs: 'Лог бота', tracking: 'Трекинг', set_tracking: 'Переключение трекинга',
  tracking_detail: 'Детали сигнала', tracking_chart: 'График', tracking_live: 'Текущая цена', veltrin_me: 'Профиль Veltrin',
  veltrin_refresh: 'Обновление сессии', veltrin_analyze: 'Запрос Анализера', veltrin_ban_list: 'Бан-лист Veltrin',
  veltrin_tracking: 'Трекинг Veltrin', veltrin_signals: 'Сигналы Veltrin', veltrin_signals_outcomes: 'Исходы сигналов',
  veltrin_tracking_detail: 'Детали сигнала Veltrin', veltrin_tracking_chart: 'График Veltrin', veltrin_tracking_live: 'Текущая цена Veltrin',
  telemetry_event: 'Статистика использования', is_panel_hidden: 'Состояние окна', pop_pending_notify_action: 'Переход из уведомления',
};

function opName(op) {
  return OPS[op] || 'Операция панели';
}

export function wordFor(v) {
  return typeof v === 'string' && WORDS[v.trim().toLowerCase()] ? WORDS[v.trim().toLowerCase()] : v;
}

function valueText(key, v) {
  if (typeof v === 'boolean') return v ? 'да' : 'нет';
  if (typeof v === 'string' && WORDS[v.trim().toLowerCase()]) return wordFor(v);
  if (key.endsWith('_sec') && key.startsWith('uptime')) return fmtDuration(v);
  if (key.endsWith('_at') || key === 'time') return fmtTime(v);
  if (v && typeof v === 'object') return JSON.stringify(v);
  return v;
}

function scalarPairs(obj, skip = []) {
  if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return [['Ответ', JSON.stringify(obj)]];
  return Object.entries(obj)
    .filter(([k, v]) => !skip.includes(k) && !(v && typeof v === 'object' && !Array.isArray(v)) && !Array.isArray(v))
    .map(([k, v]) => [LABELS[k] || k, valueText(k, v)]);
}

export default {
  id: 'overview',
  title: 'Обзор',
  icon: '◉',
  create(ctx) {
    const msg = msgBox();
    const guide = h('div');
    const stamp = h('span', { class: 'muted small stamp' });
    const refreshBtn = h('button', { class: 'btn', type: 'button' }, '↻ Обновить');
    const stats = h('div', { class: 'grid grid-4' });
    const healthBox = h('div', { class: 'muted' }, 'Загрузка…');
    const statusBox = h('div', { class: 'muted' }, 'Загрузка…');
    const recentBox = h('ul', { class: 'activity' });
    const signalsBox = h('div', { class: 'muted' }, 'Загрузка…');
    const journal = h('ul', { class: 'activity', 'aria-label': 'Журнал панели' });
    const healthFull = h('button', { class: 'btn btn-small', type: 'button', title: 'Полная проверка (до 20 с)' }, 'Проверить');

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Обзор'), stamp,
        h('span', { class: 'muted small zone-note', title: 'Время в карточках — ваш часовой пояс' }, `Время: ${zoneLabel()}`), refreshBtn),
      msg,
      guide,
      stats,
      h('div', { class: 'grid grid-2', style: 'margin-top:14px' },
        h('div', { class: 'card', id: 'overview-health' }, h('div', { class: 'card-head' }, h('h2', {}, 'Здоровье бота'), healthFull), healthBox),
        h('div', { class: 'card', id: 'overview-status' }, h('div', { class: 'card-head' }, h('h2', {}, 'Статус')), statusBox)),
      h('div', { class: 'grid grid-2', style: 'margin-top:14px' },
        h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Последние события бота')), recentBox),
        h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Свежие сигналы'),
          h('button', { class: 'btn btn-small btn-ghost', type: 'button', onclick: () => ctx.openSection('signals') }, 'Все сигналы →')), signalsBox)),
      h('div', { class: 'card', style: 'margin-top:14px' }, h('div', { class: 'card-head' }, h('h2', {}, 'Журнал панели')), journal));

    function renderJournal() {
      const items = activity.slice(-40).reverse();
      clear(journal, items.length ? items.map((e) => h('li', {}, h('time', {}, fmtTime(e.at, false)),
        h('span', { class: e.ok ? '' : 'err', title: e.op }, e.ok ? `${opName(e.op)} · ${e.ms} мс` : `${opName(e.op)}: ${describeError(e.error).headline}`)))
        : h('li', { class: 'muted' }, 'Пока ничего'));
    }
    onCall(() => { if (el.classList.contains('active')) renderJournal(); });

    async function loadHealth(full) {
      const res = await call(full ? 'health' : 'health_quick');
      if (!res.ok) {
        clear(healthBox, errorBox(res.error));
        return res;
      }
      clear(healthBox, kv([...scalarPairs(res.data), ['Время ответа', `${res.ms} мс`]]));
      return res;
    }

    // Without a server, or without an administrator token, the bot's overview cannot load:
    // say what to do instead of showing its failures.
    function renderGuide() {
      const card = accessGuide(accessOf(ctx.state.config), 'Обзор бота');
      clear(guide, card);
      for (const part of [stats, ...el.querySelectorAll('.grid-2')]) part.hidden = !!card;
      return !card;
    }

    async function fetchAll() {
      if (!renderGuide()) return { ok: true, data: null };
      const [health, status, sigs] = await Promise.all([loadHealth(true), call('status'), call('signals', 24, 8)]);
      return { ok: true, data: { health, status, sigs } };
    }

    function renderAll(res) {
      renderJournal();
      if (!res.data) return;
      const { health, status, sigs } = res.data;
      if (!status.ok) {
        clear(statusBox, errorBox(status.error));
        clear(stats);
        clear(recentBox, h('li', { class: 'muted' }, 'Нет данных'));
      } else {
        const s = status.data || {};
        clear(stats,
          stat('Состояние', statusPill(s.state ?? s.status ?? (health.ok ? 'running' : '')), { sub: s.mode ? `режим: ${wordFor(s.mode)}` : null }),
          stat('Аптайм', s.uptime_sec !== undefined ? fmtDuration(s.uptime_sec) : '—', { sub: s.started_at ? `с ${fmtTime(s.started_at)}` : null }),
          stat('Сигналов за 24 ч', fmtNum(s.signals_24h), { sub: s.open_signals !== undefined ? `открыто: ${s.open_signals}` : null }),
          stat('В трекинге', fmtNum(s.tracking_active), { sub: s.symbols_banned !== undefined ? `в бан-листе: ${s.symbols_banned}` : null }));
        clear(statusBox, kv(scalarPairs(s, ['recent'])));
        const recent = Array.isArray(s.recent) ? s.recent : [];
        clear(recentBox, recent.length ? recent.map((r) => h('li', {}, h('time', {}, fmtTime(r.time ?? r.at)), h('span', {}, r.text ?? r.message ?? JSON.stringify(r))))
          : h('li', { class: 'muted' }, 'Событий нет'));
      }
      if (!sigs.ok) {
        clear(signalsBox, errorBox(sigs.error));
      } else {
        const list = listOf(sigs.data).slice(0, 8);
        clear(signalsBox, list.length ? h('ul', { class: 'activity', title: `Время: ${zoneLabel()}` }, list.map((it) => h('li', {},
          h('time', {}, fmtTime(it.created_at ?? it.created_ts)),
          h('span', { class: 'row tight' }, sidePill(it.side), h('b', {}, it.symbol ?? '—'),
            h('span', { class: 'muted num' }, fmtPrice(it.price ?? it.entry)),
            it.type === 'tp' ? h('span', { class: 'pill pill-tp' }, 'TP') : null))))
          : h('div', { class: 'muted' }, 'За сутки сигналов нет'));
      }
      if (!health.ok && !status.ok) {
        // One message says why; the cards do not repeat it each.
        const silent = ['unreachable', 'timeout'].includes(describeError(health.error).kind);
        showMsg(msg, 'error', health.error, { prefix: silent ? 'Бот не отвечает' : '' });
        for (const box of [healthBox, statusBox, sigs.ok ? null : signalsBox]) {
          if (box) clear(box, h('div', { class: 'muted' }, 'Нет данных'));
        }
      }
    }

    const loaded = (res) => !!res.data && ['health', 'status', 'sigs'].some((k) => res.data[k].ok);
    const loader = createLoader({ fetch: fetchAll, render: renderAll, msg, stamp, everyMs: options.overviewMs, loaded });

    refreshBtn.addEventListener('click', () => busy(refreshBtn, loader.load, { label: 'Обновление' }));
    healthFull.addEventListener('click', () => busy(healthFull, () => loadHealth(true), { label: 'Проверка' }));
    on(CONFIG, () => {
      if (el.classList.contains('active')) loader.load();
    });

    return { el, show: loader.show, hide: loader.hide };
  },
};
