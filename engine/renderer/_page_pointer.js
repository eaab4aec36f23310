// ---- The mouse as a pointer: PointerEvent and pointer capture ----
// (part of page_platform.js, included into its closure)
// The engine raises pointerdown, pointermove and pointerup before each mouse event of the page's
// view (input_dispatch.cc); the mouse is the one pointer, of id 1. An element asks for its capture
// while a button is down; it takes it at the next pointer event (gotpointercapture) and keeps it
// until it gives it up or the buttons are up (lostpointercapture).

const kMousePointerId = 1;
const PointerEvent = eventClass('PointerEvent', MouseEvent, {
  pointerId: 0, width: 1, height: 1, pressure: 0, tangentialPressure: 0, tiltX: 0, tiltY: 0, twist: 0,
  altitudeAngle: Math.PI / 2, azimuthAngle: 0, pointerType: '', isPrimary: false,
});
// The engine raises each move as it comes: nothing is coalesced or predicted.
PointerEvent.prototype.getCoalescedEvents = function () { return this.isTrusted && this.type === 'pointermove' ? [this] : []; };
PointerEvent.prototype.getPredictedEvents = function () { return []; };

function pointerIdArgument(method, args) {
  if (args.length < 1) throw new TypeError(`Failed to execute '${method}' on 'Element': 1 argument required, but only 0 present.`);
  const id = Number(args[0]);
  if (!Number.isFinite(id)) throw new TypeError(`Failed to execute '${method}' on 'Element': The provided value is not of type 'long'.`);
  if (Math.trunc(id) !== kMousePointerId)
    throw domError('NotFoundError', `Failed to execute '${method}' on 'Element': No active pointer with the given id is found.`);
  return kMousePointerId;
}

function installPointer() {
  const methods = {
    setPointerCapture(pointerId) {
      pointerIdArgument('setPointerCapture', arguments);
      if (!this.isConnected)
        throw domError('InvalidStateError', "Failed to execute 'setPointerCapture' on 'Element': InvalidStateError");
      N.pointerCapture(this, 1);
    },
    releasePointerCapture(pointerId) {
      pointerIdArgument('releasePointerCapture', arguments);
      N.pointerCapture(this, 2);
    },
    hasPointerCapture(pointerId) {
      if (arguments.length < 1) throw new TypeError("Failed to execute 'hasPointerCapture' on 'Element': 1 argument required, but only 0 present.");
      return Math.trunc(Number(pointerId)) === kMousePointerId && N.pointerCapture(this, 0) === true;
    },
  };
  for (const [name, value] of Object.entries(methods))
    Object.defineProperty(Element.prototype, name, { value, writable: true, configurable: true, enumerable: true });
}

const pointerGlobals = { PointerEvent };
