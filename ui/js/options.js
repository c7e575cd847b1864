// Timings of the page. A developer (or a browser test) may shorten them by defining
// window.KORVAN_PANEL_OPTIONS before the page's scripts run.
const given = (typeof window !== 'undefined' && window.KORVAN_PANEL_OPTIONS) || {};

export const options = {
  healthMs: 15000, // connection indicator (health_quick)
  pollMs: 30000, // new signals for notifications
  liveMs: 5000, // live state of an open signal
  logFollowMs: 3000, // log follow mode
  overviewMs: 30000, // overview refresh while it is shown
  listMs: 60000, // refresh of the shown list (signals, outcomes, Veltrin lists)
  trackingMs: 15000, // current price and PnL of tracked signals while shown
  ...given,
};
