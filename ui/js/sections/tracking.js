// Трекинг: the signals the bot tracks, with their current price and result, and the detail view.
import { call } from '../api.js';
import { h, clear, msgBox, showMsg, clearMsg, busy, listOf } from '../dom.js';
import { openDetail } from '../detail.js';
import { signalTable } from '../signal-table.js';

export default {
  id: 'tracking',
  title: 'Трекинг',
  icon: '◎',
  create() {
    const msg = msgBox();
    const refresh = h('button', { class: 'btn btn-primary', type: 'button' }, '↻ Обновить');
    const summary = h('span', { class: 'muted small' });
    const tableBox = h('div', {}, h('div', { class: 'empty' }, 'Загрузка…'));

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Трекинг'), summary, refresh),
      msg, tableBox);

    async function load() {
      clearMsg(msg);
      const res = await call('tracking');
      if (!res.ok) {
        showMsg(msg, 'error', res.error);
        return;
      }
      const items = listOf(res.data);
      summary.textContent = items.length ? `Сигналов в трекинге: ${items.length}` : '';
      clear(tableBox, items.length ? signalTable(items, {
        columns: ['time', 'symbol', 'side', 'entry', 'current', 'pnl', 'tf', 'status'],
        tracking: true,
        label: 'Сигналы в трекинге',
        onOpen: (it) => openDetail('admin', it, { onTracking: () => load() }),
        onTracking: () => load(),
      }) : h('div', { class: 'card empty' }, 'Нет сигналов в трекинге. Включите трекинг в разделе «Сигналы».'));
    }

    refresh.addEventListener('click', () => busy(refresh, load, { label: 'Обновление' }));
    return { el, show: load };
  },
};
