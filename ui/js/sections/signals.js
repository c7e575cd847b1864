// Сигналы: the bot's recent signals with a period and a count, a filter, a tracking switch per
// signal and the detail view.
import { call, listOf } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox } from '../messages.js';
import { busy } from '../feedback.js';
import { listSummary } from '../format.js';
import { openDetail } from '../detail.js';
import { signalTable } from '../signal-table.js';
import { redrawKeepingFocus } from '../table.js';
import { createLoader } from '../loader.js';
import { options } from '../options.js';
import { on, NEW_SIGNALS } from '../events.js';

const HOURS = [[1, '1 час'], [6, '6 часов'], [24, '24 часа'], [72, '3 дня'], [168, '7 дней'], [720, '30 дней']];
const LIMITS = [50, 100, 200, 500];
// The filter draws once the typing pauses, as the log search does; Enter does not wait.
const FILTER_PAUSE_MS = 150;
export default {
  id: 'signals',
  title: 'Сигналы',
  icon: '⚡',
  create() {
    const msg = msgBox();
    const hours = h('select', { id: 'signals-hours', 'aria-label': 'Период' },
      HOURS.map(([v, t]) => h('option', { value: String(v), selected: v === 168 }, t)));
    const limit = h('select', { id: 'signals-limit', 'aria-label': 'Сколько сигналов' },
      LIMITS.map((v) => h('option', { value: String(v), selected: v === 200 }, `до ${v}`)));
    const filter = h('input', { type: 'search', placeholder: 'Фильтр: символ, сторона, статус', 'aria-label': 'Фильтр сигналов', style: 'width:260px' });
    const onlyTracked = h('input', { type: 'checkbox', id: 'signals-only-tracked' });
    const refresh = h('button', { class: 'btn btn-primary', type: 'button' }, '↻ Загрузить');
    const summary = h('span', { class: 'muted small', id: 'signals-summary', 'aria-live': 'polite' });
    const stamp = h('span', { class: 'muted small stamp' });
    const tableBox = h('div', {}, h('div', { class: 'empty' }, 'Загрузка…'));
    let items = [];
    let askedLimit = 200;
    let shownWant = ''; // the period and limit of the rows on screen
    let fresh = new Set();
    // The columns and row height of the windowed table, measured once per data set.
    let layout = {};
    let filterTimer = null;

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Сигналы'), summary, stamp),
      h('div', { class: 'row', style: 'margin-bottom:12px' },
        h('label', { class: 'row tight' }, h('span', { class: 'muted' }, 'Период'), hours),
        h('label', { class: 'row tight' }, h('span', { class: 'muted' }, 'Лимит'), limit),
        refresh, h('span', { class: 'spacer' }),
        h('label', { class: 'row tight' }, onlyTracked, h('span', {}, 'Только в трекинге')), filter),
      msg, tableBox);

    // The fields the filter looks in, in lower case, made once per signal and answer.
    let texts = new WeakMap();
    function searchText(it) {
      let t = texts.get(it);
      if (t === undefined) {
        t = [it.symbol, it.side, it.status, it.timeframe, it.strategy, it.type].map((v) => String(v ?? '').toLowerCase()).join('\n');
        texts.set(it, t);
      }
      return t;
    }

    function render() {
      clearTimeout(filterTimer);
      filterTimer = null;
      const q = filter.value.trim().toLowerCase();
      const shown = items.filter((it) => (!onlyTracked.checked || it.tracking) && (!q || searchText(it).includes(q)));
      summary.textContent = listSummary(shown.length, items.length, askedLimit);
      if (!shown.length) {
        clear(tableBox, h('div', { class: 'card empty' }, items.length ? 'Нет сигналов под фильтр' : 'Сигналов за выбранный период нет'));
        return;
      }
      clear(tableBox, signalTable(shown, {
        columns: ['time', 'symbol', 'side', 'price', 'change', 'volume', 'tf', 'score', 'status'],
        tracking: true,
        newKeys: fresh,
        label: 'Сигналы бота',
        layout,
        onOpen: (it) => openDetail('admin', it, { onTracking: redraw }),
        onTracking: () => { if (onlyTracked.checked) redraw(); },
      }));
    }

    // A refresh keeps the user's place in the list; a new filter starts from its top.
    function redraw() {
      redrawKeepingFocus(tableBox, render);
    }

    const loader = createLoader({
      msg,
      stamp,
      everyMs: options.listMs,
      fetch: () => {
        const want = [Number(hours.value), Number(limit.value)];
        return call('signals', ...want).then((res) => ({ ...res, want }));
      },
      render: (res) => {
        [, askedLimit] = res.want;
        shownWant = res.want.join('/');
        items = listOf(res.data);
        texts = new WeakMap();
        layout = {};
        redraw();
      },
      // Rows of another period or limit must not stand under the error as if they were the
      // answer: they go, with their count.
      onError: (res) => {
        if (res.want && res.want.join('/') !== shownWant) {
          items = [];
          shownWant = '';
          summary.textContent = '';
          stamp.textContent = '';
        }
        if (!items.length) clear(tableBox);
      },
    });

    refresh.addEventListener('click', () => busy(refresh, loader.load, { label: 'Загрузка' }));
    hours.addEventListener('change', loader.load);
    limit.addEventListener('change', loader.load);
    filter.addEventListener('input', () => {
      clearTimeout(filterTimer);
      filterTimer = setTimeout(render, FILTER_PAUSE_MS);
    });
    filter.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && filterTimer) render();
    });
    onlyTracked.addEventListener('change', render);
    on(NEW_SIGNALS, (e) => {
      if (e.detail.family !== 'admin') return;
      fresh = new Set(e.detail.items.map((it) => String(it.id)));
      if (el.classList.contains('active')) loader.load();
    });

    return { el, show: loader.show, hide: loader.hide };
  },
};
