// Failure texts as a trader should read them. The panel hands the page the HTTP client's own
// texts ("GET http://… failed: …", "HTTP error 401 Unauthorized for …", "answer of … is not
// JSON") or the Veltrin wording, which is Russian already. describeError gives a Russian
// headline, the raw text as a details line when it is not Russian, the kind of failure and
// the place where the user can fix it.

const TRANSPORT = /^(GET|POST|PUT|DELETE|PATCH|HEAD) \S+ failed: (.*)$/s;
const STATUS = /HTTP error (\d{3})/;

export const PANEL_SETTINGS = 'panel-settings';
export const VELTRIN_SIGN_IN = 'veltrin-profile';

function statusHeadline(status) {
  if (status === 401 || status === 403) {
    return [`Сервер не принял токен администратора (${status}). Проверьте токен в «Настройках панели».`, 'auth', PANEL_SETTINGS];
  }
  if (status >= 500) return [`Ошибка на сервере бота (${status}). Попробуйте позже.`, 'server', ''];
  if (status === 404) return ['Сервер не знает этой операции (404): возможно, у бота другая версия.', 'status', ''];
  if (status === 429) return ['Слишком много запросов к серверу (429). Попробуйте чуть позже.', 'status', ''];
  return [`Сервер отклонил запрос (${status}).`, 'status', ''];
}

// The server's Veltrin wording addresses the user informally; the page says "вы" throughout.
const POLITE = [['Зайди', 'Зайдите'], ['зайди', 'зайдите'], ['Войди', 'Войдите'], ['войди', 'войдите'],
  ['Попробуй', 'Попробуйте'], ['попробуй', 'попробуйте'], ['Проверь', 'Проверьте'], ['проверь', 'проверьте'],
  ['Обнови', 'Обновите'], ['обнови', 'обновите'], ['твой', 'ваш'], ['твои', 'ваши'], ['тебя', 'вас']]
  .map(([from, to]) => [new RegExp(`(?<![А-Яа-яЁё])${from}(?![А-Яа-яЁё])`, 'g'), to]);

export function polite(text) {
  return POLITE.reduce((t, [re, to]) => t.replace(re, to), String(text));
}

// kind: 'unreachable' | 'timeout' | 'auth' | 'session' | 'server' | 'status' | 'answer' | 'other'
export function describeError(raw) {
  const text = polite(String(raw ?? '').trim() || 'Операция не выполнена');
  const transport = TRANSPORT.exec(text);
  if (transport) {
    if (/timed? ?out|timeout/i.test(transport[2])) {
      return { headline: 'Сервер бота не ответил вовремя. Проверьте связь и адрес в «Настройках панели».', details: text, kind: 'timeout', fix: PANEL_SETTINGS };
    }
    return { headline: 'Нет связи с сервером бота. Проверьте адрес и порт в «Настройках панели».', details: text, kind: 'unreachable', fix: PANEL_SETTINGS };
  }
  const status = STATUS.exec(text);
  if (status) {
    const code = Number(status[1]);
    const [headline, kind, fix] = statusHeadline(code);
    return { headline, details: text, kind, fix, status: code };
  }
  if (/is not JSON|not a JSON object/.test(text)) {
    return { headline: 'Сервер прислал ответ, который панель не понимает.', details: text, kind: 'answer', fix: '' };
  }
  // The Veltrin wording of a 502: the server is up but the exchange is not.
  if (/^Сервер не смог получить данные с биржи/.test(text)) return { headline: text, details: '', kind: 'server', fix: '' };
  if (/^Сессия недействительна/.test(text)) return { headline: text, details: '', kind: 'session', fix: VELTRIN_SIGN_IN };
  const veltrin5xx = /^Ошибка сервера \((\d{3})\)/.exec(text);
  if (veltrin5xx) return { headline: text, details: '', kind: 'server', fix: '', status: Number(veltrin5xx[1]) };
  if (/[А-Яа-яЁё]/.test(text)) return { headline: text, details: '', kind: 'other', fix: '' };
  return { headline: 'Операция не выполнена.', details: text, kind: 'other', fix: '' };
}

// A JSON object typed by the user: {value} or {error} with the problem in Russian (the
// browser's own parse messages are English).
export function parseJsonObject(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    const message = String(e && e.message);
    const at = /position (\d+)/.exec(message);
    if (/end of JSON input|Unterminated/i.test(message)) return { error: 'запись обрывается: не хватает закрывающей скобки или кавычки' };
    return { error: at ? `неверная запись около знака ${Number(at[1]) + 1}` : 'неверная запись JSON' };
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { error: 'нужен объект в фигурных скобках { … }' };
  return { value };
}

export const FIX_LABELS = {
  [PANEL_SETTINGS]: 'Открыть «Настройки панели»',
  [VELTRIN_SIGN_IN]: 'Войти в Veltrin',
};
