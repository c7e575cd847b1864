// Трекинг: the signals the bot tracks, with their current price and result (refreshed while
// shown), and the detail view.
import { call, listOf } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox } from '../messages.js';
import { busy } from '../feedback.js';
import { openDetail } from '../detail.js';
import { signalTable } from '../signal-table.js';
import { redrawKeepingFocus } from '../table.js';
import { createLoader } from '../loader.js';
import { options } from '../options.js';

export default {
  id: 'tracking',
  title: 'Трекинг',
  icon: '◎',
  create() {
    const msg = msgBox();
    const refresh = h('button', { class: 'btn btn-primary', type: 'button' }, '↻ Обновить');
    const summary = h('span', { class: 'muted small' });
    const stamp = h('span', { class: 'muted small stamp', title: 'Текущая цена и PnL обновляются сами, пока раздел открыт' });
    const tableBox = h('div', {}, h('div', { class: 'empty' }, 'Загрузка…'));

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Трекинг'), summary, stamp, refresh),
      msg, tableBox);

    const loader = createLoader({
      msg,
      stamp,
      everyMs: options.trackingMs,
      fetch: () => call('tracking'),
      render: (res) => {
        const items = listOf(res.data);
        summary.textContent = items.length ? `Сигналов в трекинге: ${items.length}` : '';
        redrawKeepingFocus(tableBox, () => clear(tableBox, items.length ? signalTable(items, {
          columns: ['time', 'symbol', 'side', 'entry', 'current', 'pnl', 'tf', 'status'],
          tracking: true,
          label: 'Сигналы в трекинге',
          onOpen: (it) => openDetail('admin', it, { onTracking: () => loader.load() }),
          onTracking: () => loader.load(),
        }) : h('div', { class: 'card empty' }, 'Нет сигналов в трекинге. Включите трекинг в разделе «Сигналы».')));
      },
    });

    refresh.addEventListener('click', () => busy(refresh, loader.load, { label: 'Обновление' }));
    return { el, show: loader.show, hide: loader.hide };
  },
};
