// ---- Notifications ----
// A notification is shown when it is made (the browser asks the session whether the page may);
// its show, click, close and error events come back from the browser.

const kNotificationEvents = ['show', 'click', 'close', 'error'];
let notificationPermission = 'default';
class Notification extends EventTarget {
  #title; #body; #tag; #icon; #silent; #requireInteraction; #token = 0;
  constructor(title, options) {
    if (arguments.length < 1) throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
    super();
    options = options == null ? {} : options;
    if (typeof options !== 'object') throw new TypeError("Failed to construct 'Notification': The provided value is not of type 'NotificationOptions'.");
    const text = (value) => (value === undefined ? '' : String(value));
    this.#title = String(title);
    this.#body = text(options.body);
    this.#tag = text(options.tag);
    this.#icon = options.icon === undefined ? '' : new URL(String(options.icon), N.url()).href;
    this.#silent = options.silent === undefined || options.silent === null ? null : !!options.silent;
    this.#requireInteraction = !!options.requireInteraction;
    const dispatch = (kind) => {
      if (kind === 2 || kind === 3) this.#token = 0;
      fire(this, kNotificationEvents[kind], Event, {}, true);
    };
    this.#token = N.showNotification(dispatch, this.#title, this.#body, this.#tag, this.#icon, !!this.#silent,
                                     this.#requireInteraction);
  }
  get title() { return this.#title; }
  get body() { return this.#body; }
  get tag() { return this.#tag; }
  get icon() { return this.#icon; }
  get silent() { return this.#silent; }
  get requireInteraction() { return this.#requireInteraction; }
  get data() { return null; }
  get dir() { return 'auto'; }
  get lang() { return ''; }
  close() { if (this.#token) N.closeNotification(this.#token); }
  static get permission() { return notificationPermission; }
  static get maxActions() { return 0; }
  static requestPermission(callback) {
    return N.requestNotificationPermission().then((granted) => {
      notificationPermission = granted ? 'granted' : 'denied';
      if (typeof callback === 'function') callback(notificationPermission);
      return notificationPermission;
    });
  }
}
defineHandlers(Notification.prototype, kNotificationEvents);
