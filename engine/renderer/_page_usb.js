// ---- USB devices: navigator.usb over the browser's chooser and the origin's grants ----

const usbPart = lazyPart(() => {
const USBConnectionEvent = eventClass('USBConnectionEvent', Event, { device: null });
const kUsbUnavailable = 'This runtime lists USB devices and grants them; it does not open them.';
const kUsbFilterMembers = [['vendorId', 0xffff], ['productId', 0xffff], ['classCode', 0xff], ['subclassCode', 0xff],
  ['protocolCode', 0xff]];
// Records by device, and this document's device objects by device id (one object per attached
// device, until it is detached).
const usbRecords = new WeakMap();
const usbDevices = new Map();
const usbHandlers = new WeakMap();
let usbWatched = false;
const watchUsb = () => {
  if (usbWatched) return;
  usbWatched = true;
  N.usbWatch();
};

const readOnly = (object, values) => {
  for (const [name, value] of Object.entries(values)) {
    Object.defineProperty(object, name, { value, enumerable: true, configurable: false, writable: false });
  }
  return object;
};
class USBEndpoint { constructor() { illegal(); } }
class USBAlternateInterface { constructor() { illegal(); } }
class USBInterface { constructor() { illegal(); } }
class USBConfiguration { constructor() { illegal(); } }
const kEndpointTypes = ['control', 'isochronous', 'bulk', 'interrupt'];

function usbConfiguration(raw) {
  const interfaces = raw.interfaces.map((info) => {
    const alternates = info.alternates.map((setting) => readOnly(Object.create(USBAlternateInterface.prototype), {
      alternateSetting: setting.alternateSetting, interfaceClass: setting.interfaceClass,
      interfaceSubclass: setting.interfaceSubclass, interfaceProtocol: setting.interfaceProtocol, interfaceName: null,
      endpoints: Object.freeze(setting.endpoints.map(([address, attributes, packetSize]) =>
        readOnly(Object.create(USBEndpoint.prototype), {
          endpointNumber: address & 0x0f, direction: address & 0x80 ? 'in' : 'out',
          type: kEndpointTypes[attributes & 3], packetSize,
        }))),
    }));
    return readOnly(Object.create(USBInterface.prototype), {
      interfaceNumber: info.interfaceNumber, alternate: alternates[0] || null, alternates: Object.freeze(alternates),
      claimed: false,
    });
  });
  return readOnly(Object.create(USBConfiguration.prototype), {
    configurationValue: raw.configurationValue, configurationName: null, interfaces: Object.freeze(interfaces),
  });
}

class USBDevice {
  constructor() { illegal(); }
  get usbVersionMajor() { return usbRecords.get(this).usbVersionMajor; }
  get usbVersionMinor() { return usbRecords.get(this).usbVersionMinor; }
  get usbVersionSubminor() { return usbRecords.get(this).usbVersionSubminor; }
  get deviceClass() { return usbRecords.get(this).deviceClass; }
  get deviceSubclass() { return usbRecords.get(this).deviceSubclass; }
  get deviceProtocol() { return usbRecords.get(this).deviceProtocol; }
  get vendorId() { return usbRecords.get(this).vendorId; }
  get productId() { return usbRecords.get(this).productId; }
  get deviceVersionMajor() { return usbRecords.get(this).deviceVersionMajor; }
  get deviceVersionMinor() { return usbRecords.get(this).deviceVersionMinor; }
  get deviceVersionSubminor() { return usbRecords.get(this).deviceVersionSubminor; }
  get manufacturerName() { return usbRecords.get(this).manufacturerName; }
  get productName() { return usbRecords.get(this).productName; }
  get serialNumber() { return usbRecords.get(this).serialNumber; }
  get configurations() { return usbRecords.get(this).configurationObjects; }
  get configuration() {
    const record = usbRecords.get(this);
    return record.configurationObjects.find((c) => c.configurationValue === record.activeConfiguration) || null;
  }
  get opened() { return false; }
  // Gives the origin's grant of the device up.
  forget() {
    const record = usbRecords.get(this);
    if (!record) return Promise.reject(new TypeError('Illegal invocation'));
    return N.usbForget(record.id);
  }
}
for (const name of ['open', 'close', 'reset', 'selectConfiguration', 'claimInterface', 'releaseInterface',
  'selectAlternateInterface', 'controlTransferIn', 'controlTransferOut', 'clearHalt', 'transferIn', 'transferOut',
  'isochronousTransferIn', 'isochronousTransferOut']) {
  defineValue(USBDevice.prototype, name, function () {
    return Promise.reject(domError('NotSupportedError', kUsbUnavailable));
  });
}

// The document's object for the device the record describes.
function usbDevice(raw) {
  const known = usbDevices.get(raw.id);
  if (known) return known;
  const device = Object.create(USBDevice.prototype);
  usbRecords.set(device, { ...raw, configurationObjects: Object.freeze(raw.configurations.map(usbConfiguration)) });
  usbDevices.set(raw.id, device);
  return device;
}

// A filter as the natives take it: [vendorId, productId, classCode, subclassCode, protocolCode]
// (-1 for absent), then the serial number or null.
function usbFilter(filter, member) {
  const fail = (why) => new TypeError(`Failed to execute 'requestDevice' on 'USB': ${member}: ${why}`);
  if (filter === null || typeof filter !== 'object') throw fail('a filter is not an object.');
  const out = kUsbFilterMembers.map(([key, limit]) => {
    const value = filter[key];
    if (value === undefined) return -1;
    const number = Math.trunc(Number(value));
    if (!Number.isFinite(number) || number < 0 || number > limit) {
      throw fail(`${key} is outside the range 0 to ${limit}.`);
    }
    return number;
  });
  if (out[1] >= 0 && out[0] < 0) throw fail('a filter with a productId needs a vendorId.');
  if (out[3] >= 0 && out[2] < 0) throw fail('a filter with a subclassCode needs a classCode.');
  if (out[4] >= 0 && out[3] < 0) throw fail('a filter with a protocolCode needs a subclassCode.');
  out.push(filter.serialNumber === undefined ? null : String(filter.serialNumber));
  return out;
}

function usbFilterList(value, member, required) {
  if (value === undefined && !required) return [];
  if (value === null || typeof value !== 'object' || typeof value[Symbol.iterator] !== 'function') {
    throw new TypeError(`Failed to execute 'requestDevice' on 'USB': ${member} is not a list of filters.`);
  }
  const list = Array.from(value, (filter) => usbFilter(filter, member));
  if (list.length > 256) {
    throw new TypeError(`Failed to execute 'requestDevice' on 'USB': ${member} holds more than 256 filters.`);
  }
  return list;
}

class USB extends EventTarget {
  constructor() { super(); illegal(); }
  requestDevice(options) {
    let filters, exclusions;
    try {
      if (options === null || typeof options !== 'object') {
        throw new TypeError("Failed to execute 'requestDevice' on 'USB': the options need a list of filters.");
      }
      filters = usbFilterList(options.filters, 'filters', true);
      exclusions = usbFilterList(options.exclusionFilters, 'exclusionFilters', false);
      if (options.exclusionFilters !== undefined && exclusions.length === 0) {
        throw new TypeError(
          "Failed to execute 'requestDevice' on 'USB': exclusionFilters, when given, holds at least one filter.");
      }
    } catch (error) {
      return Promise.reject(error);
    }
    return N.usbRequest(filters, exclusions).then((raw) => {
      if (raw === null) throw domError('NotFoundError', 'No device selected.');
      return usbDevice(raw);
    });
  }
  getDevices() { return N.usbDevices().then((list) => list.map(usbDevice)); }
  addEventListener(type, ...rest) {
    if (type === 'connect' || type === 'disconnect') watchUsb();
    return super.addEventListener(type, ...rest);
  }
}
for (const type of ['connect', 'disconnect']) {
  Object.defineProperty(USB.prototype, 'on' + type, {
    get() { return usbHandlers.get(this)?.[type] ?? null; },
    set(value) {
      const handlers = usbHandlers.get(this) || {};
      handlers[type] = typeof value === 'function' || (value !== null && typeof value === 'object') ? value : null;
      usbHandlers.set(this, handlers);
      if (handlers[type]) watchUsb();
    },
    configurable: true, enumerable: true,
  });
}
const usb = Object.create(USB.prototype);

// A device the origin may use attached (connected) or detached.
function usbConnection(connected, raw) {
  const device = usbDevice(raw);
  if (!connected) usbDevices.delete(raw.id);
  fire(usb, connected ? 'connect' : 'disconnect', USBConnectionEvent, { device }, true);
}

return { usbGlobals: { USB, USBDevice, USBConfiguration, USBInterface, USBAlternateInterface, USBEndpoint, USBConnectionEvent },
  usb, usbConnection };
});
const usbGlobals = lazyGlobals(usbPart, 'usbGlobals', [
  'USB', 'USBDevice', 'USBConfiguration', 'USBInterface', 'USBAlternateInterface', 'USBEndpoint', 'USBConnectionEvent',
]);
// The engine tells of devices once the page listens for them (the part is made by then).
const usbConnection = (connected, raw) => usbPart().usbConnection(connected, raw);
function installUsb() {
  defineGetter(Navigator.prototype, 'usb', () => usbPart().usb);
}
