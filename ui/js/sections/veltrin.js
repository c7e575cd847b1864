// Veltrin: the user service of the bot's server, in tabs: sign-in and profile, the Analyzer,
// and the lists (signals, outcomes, tracked signals, ban list). Each tab is a pane of its own
// module; this one switches between them and opens a named tab for links and toast clicks.
import { h } from '../dom.js';
import { tabStrip } from '../controls.js';
import { signInPane } from './veltrin-signin.js';
import { analyzerPane } from './veltrin-analyzer.js';
import { signalsPane, outcomesPane, trackingPane, bansPane } from './veltrin-lists.js';
import { on, CONFIG, LINK_CHECKED } from '../events.js';
import { sessionState } from '../connection.js';

const TABS = [['profile', 'Профиль'], ['analyzer', 'Анализер'], ['signals', 'Сигналы'], ['outcomes', 'Исходы'],
  ['tracking', 'Трекинг'], ['bans', 'Бан-лист']];

const SESSION_WORDS = {
  none: 'Вход не выполнен', checking: 'Проверка сессии…', active: 'Сессия активна',
  refused: 'Сессия недействительна: войдите снова', unknown: 'Сессия не проверена: нет связи с сервером',
};

export default {
  id: 'veltrin',
  title: 'Veltrin',
  icon: '✦',
  create(ctx) {
    const panes = {
      profile: signInPane(ctx),
      analyzer: analyzerPane(ctx),
      signals: signalsPane(ctx),
      outcomes: outcomesPane(ctx),
      tracking: trackingPane(ctx),
      bans: bansPane(ctx),
    };
    let active = '';
    let visible = false;

    const strip = tabStrip(TABS, (id) => {
      if (active && active !== id) panes[active].hide?.();
      active = id;
      for (const [k, p] of Object.entries(panes)) p.el.hidden = k !== id;
      if (visible) panes[id].show?.();
    }, 'Разделы Veltrin');
    const sessionNote = h('span', { class: 'muted small' });
    const el = h('section', {}, h('div', { class: 'section-head' }, h('h1', {}, 'Veltrin'), sessionNote), strip,
      Object.values(panes).map((p) => p.el));

    // The sidebar's check decides: the header never calls a session good that the server refused.
    function updateNote() {
      const s = sessionState(ctx.state.config, ctx.state.link);
      sessionNote.textContent = SESSION_WORDS[s];
      sessionNote.className = s === 'refused' ? 'small neg' : 'muted small';
    }
    on(CONFIG, updateNote);
    on(LINK_CHECKED, updateNote);
    updateNote();

    return {
      el,
      openTab(tab) {
        if (!panes[tab]) return;
        if (tab === active) {
          if (visible) panes[tab].show?.();
          return;
        }
        strip.pick(tab, false);
      },
      show() {
        visible = true;
        if (!active) strip.pick('profile', false);
        else panes[active].show?.();
      },
      hide() {
        visible = false;
        if (active) panes[active].hide?.();
      },
    };
  },
};
