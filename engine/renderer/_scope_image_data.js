// ImageData, a page's world's and a worker scope's: an engine object (so that a clone of it is an
// ImageData again: `imageDataFields` answers what the clone's record holds, `adoptImageData` makes the
// object a clone read an ImageData of the bytes).

const kImageData = Symbol('imageData');
class ImageData {
  constructor(a, b, c, d) {
    let data, width, height;
    if (a instanceof Uint8ClampedArray) {
      data = a;
      width = Math.trunc(Number(b));
      if (!data.length || data.length % 4) throw domError('InvalidStateError', 'The input data has a zero byte length or a length not a multiple of 4.');
      if (!width) throw domError('IndexSizeError', 'The source width is 0.');
      if ((data.length / 4) % width) throw domError('IndexSizeError', 'The input data length is not a multiple of (4 * width).');
      height = c === undefined ? data.length / 4 / width : Math.trunc(Number(c));
      if (height * width * 4 !== data.length) throw domError('IndexSizeError', 'The input data length is not equal to (4 * width * height).');
    } else {
      width = Math.trunc(Number(a));
      height = Math.trunc(Number(b));
      if (!Number.isFinite(width) || !Number.isFinite(height)) throw new TypeError("Failed to construct 'ImageData': The provided value is non-finite.");
      if (!width || !height) throw domError('IndexSizeError', `The source ${!width ? 'width' : 'height'} is 0.`);
      if (width < 0 || height < 0 || width * height * 4 > 0x7fffffff) throw new RangeError("Failed to construct 'ImageData': Out of memory at ImageData creation.");
      data = new Uint8ClampedArray(width * height * 4);
    }
    // A host object of the engine's, so that clones carry it as an image.
    const made = Object.setPrototypeOf(N.cloneableObject(), new.target.prototype);
    made[kImageData] = { data, width, height };
    return made;
  }
  get width() { return this[kImageData].width; }
  get height() { return this[kImageData].height; }
  get data() { return this[kImageData].data; }
  get colorSpace() { return 'srgb'; }
}
function imageDataFields(object) {
  const own = object instanceof ImageData ? object[kImageData] : undefined;
  return own ? [own.width, own.height, own.data] : null;
}
function adoptImageData(object, width, height, buffer) {
  Object.setPrototypeOf(object, ImageData.prototype);
  object[kImageData] = { data: new Uint8ClampedArray(buffer), width, height };
}
