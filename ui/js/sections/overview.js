// Обзор: bot health, status and recent activity.
import { call, activity, onCall } from '../api.js';
import {
  h, clear, kv, fmtDuration, fmtTime, fmtNum, msgBox, showMsg, clearMsg, busy, listOf, sidePill, fmtPrice,
  statusPill,
} from '../dom.js';
import { options } from '../options.js';

const LABELS = {
  ok: 'В порядке', status: 'Статус', version: 'Версия бота', uptime_sec: 'Аптайм', time: 'Время сервера',
  database: 'База данных', exchange_ws: 'Поток биржи', exchange_latency_ms: 'Задержка биржи, мс',
  state: 'Состояние', mode: 'Режим', exchange: 'Биржа', started_at: 'Запущен', symbols_total: 'Символов',
  symbols_banned: 'В бан-листе', signals_24h: 'Сигналов за 24 ч', open_signals: 'Открытых сигналов',
  tracking_active: 'В трекинге', last_scan_at: 'Последнее сканирование', scan_interval_sec: 'Интервал сканирования, с',
  cpu_percent: 'CPU, %', memory_mb: 'Память, МБ',
};

function valueText(key, v) {
  if (typeof v === 'boolean') return v ? 'да' : 'нет';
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

function stat(label, value, sub) {
  return h('div', { class: 'card stat' }, h('div', { class: 'stat-label' }, label),
    h('div', { class: 'stat-value' }, value ?? '—'), sub ? h('div', { class: 'muted small' }, sub) : null);
}

export default {
  id: 'overview',
  title: 'Обзор',
  icon: '◉',
  create(ctx) {
    const msg = msgBox();
    const refreshBtn = h('button', { class: 'btn', type: 'button' }, '↻ Обновить');
    const stats = h('div', { class: 'grid grid-4' });
    const healthBox = h('div', { class: 'muted' }, 'Загрузка…');
    const statusBox = h('div', { class: 'muted' }, 'Загрузка…');
    const recentBox = h('ul', { class: 'activity' });
    const signalsBox = h('div', { class: 'muted' }, 'Загрузка…');
    const journal = h('ul', { class: 'activity', 'aria-label': 'Журнал панели' });
    const healthFull = h('button', { class: 'btn btn-small', type: 'button', title: 'Полная проверка (до 20 с)' }, 'Проверить');

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Обзор'), refreshBtn),
      msg,
      stats,
      h('div', { class: 'grid grid-2', style: 'margin-top:14px' },
        h('div', { class: 'card', id: 'overview-health' }, h('div', { class: 'card-head' }, h('h2', {}, 'Здоровье бота'), healthFull), healthBox),
        h('div', { class: 'card', id: 'overview-status' }, h('div', { class: 'card-head' }, h('h2', {}, 'Статус')), statusBox)),
      h('div', { class: 'grid grid-2', style: 'margin-top:14px' },
        h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Последние события бота')), recentBox),
        h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Свежие сигналы'),
          h('button', { class: 'btn btn-small btn-ghost', type: 'button', onclick: () => ctx.openSection('signals') }, 'Все сигналы →')), signalsBox)),
      h('div', { class: 'card', style: 'margin-top:14px' }, h('div', { class: 'card-head' }, h('h2', {}, 'Журнал панели')), journal));

    let timer = null;
    let loading = false;

    function renderJournal() {
      const items = activity.slice(-40).reverse();
      clear(journal, items.length ? items.map((e) => h('li', {}, h('time', {}, fmtTime(e.at, false)),
        h('span', { class: e.ok ? '' : 'err' }, e.ok ? `${e.op} · ${e.ms} мс` : `${e.op}: ${e.error}`)))
        : h('li', { class: 'muted' }, 'Пока ничего'));
    }
    onCall(() => { if (el.classList.contains('active')) renderJournal(); });

    async function loadHealth(full) {
      const res = await call(full ? 'health' : 'health_quick');
      if (!res.ok) {
        clear(healthBox, h('div', { class: 'msg msg-error', role: 'alert' }, res.error));
        return res;
      }
      clear(healthBox, kv([...scalarPairs(res.data), ['Время ответа', `${res.ms} мс`]]));
      return res;
    }

    async function load() {
      if (loading) return;
      loading = true;
      clearMsg(msg);
      try {
        const [health, status, sigs] = await Promise.all([loadHealth(true), call('status'), call('signals', 24, 8)]);
        if (!status.ok) {
          clear(statusBox, h('div', { class: 'msg msg-error', role: 'alert' }, status.error));
          clear(stats);
          clear(recentBox, h('li', { class: 'muted' }, 'Нет данных'));
        } else {
          const s = status.data || {};
          clear(stats,
            stat('Состояние', statusPill(s.state ?? s.status ?? (health.ok ? 'running' : '')), s.mode ? `режим: ${s.mode}` : null),
            stat('Аптайм', s.uptime_sec !== undefined ? fmtDuration(s.uptime_sec) : '—', s.started_at ? `с ${fmtTime(s.started_at)}` : null),
            stat('Сигналов за 24 ч', fmtNum(s.signals_24h), s.open_signals !== undefined ? `открыто: ${s.open_signals}` : null),
            stat('В трекинге', fmtNum(s.tracking_active), s.symbols_banned !== undefined ? `в бан-листе: ${s.symbols_banned}` : null));
          clear(statusBox, kv(scalarPairs(s, ['recent'])));
          const recent = Array.isArray(s.recent) ? s.recent : [];
          clear(recentBox, recent.length ? recent.map((r) => h('li', {}, h('time', {}, fmtTime(r.time ?? r.at)), h('span', {}, r.text ?? r.message ?? JSON.stringify(r))))
            : h('li', { class: 'muted' }, 'Событий нет'));
        }
        if (!sigs.ok) {
          clear(signalsBox, h('div', { class: 'msg msg-error', role: 'alert' }, sigs.error));
        } else {
          const list = listOf(sigs.data).slice(0, 8);
          clear(signalsBox, list.length ? h('ul', { class: 'activity' }, list.map((it) => h('li', {},
            h('time', {}, fmtTime(it.created_at ?? it.created_ts)),
            h('span', { class: 'row tight' }, sidePill(it.side), h('b', {}, it.symbol ?? '—'),
              h('span', { class: 'muted num' }, fmtPrice(it.price ?? it.entry)),
              it.type === 'tp' ? h('span', { class: 'pill pill-tp' }, 'TP') : null))))
            : h('div', { class: 'muted' }, 'За сутки сигналов нет'));
        }
        if (!health.ok && !status.ok) showMsg(msg, 'error', `Бот не отвечает: ${health.error}`);
      } finally {
        loading = false;
      }
      renderJournal();
    }

    refreshBtn.addEventListener('click', () => busy(refreshBtn, load, { label: 'Обновление' }));
    healthFull.addEventListener('click', () => busy(healthFull, () => loadHealth(true), { label: 'Проверка' }));

    return {
      el,
      show() {
        load();
        timer = setInterval(load, options.overviewMs);
      },
      hide() {
        clearInterval(timer);
      },
    };
  },
};
