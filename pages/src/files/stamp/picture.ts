// Turns picture bytes from the portal into something both the screen and the PDF can use: PNG
// and JPEG stay as they are, WebP is drawn once and kept as PNG.
import { EMPTY_PICTURE, PICTURE_NOT_CONVERTED, pictureBytes, pictureType, UNKNOWN_PICTURE_FORMAT, type Picture, type PictureType } from "./stamps";

const MIME: Record<PictureType, string> = { png: "image/png", jpeg: "image/jpeg", webp: "image/webp" };

function dataUrl(bytes: Uint8Array, mime: string): string {
  let binary = "";
  const chunk = 0x8000;
  for (let offset = 0; offset < bytes.length; offset += chunk) binary += String.fromCharCode(...bytes.subarray(offset, offset + chunk));
  return `data:${mime};base64,${btoa(binary)}`;
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(UNKNOWN_PICTURE_FORMAT));
    image.src = src;
  });
}

async function asPng(image: HTMLImageElement): Promise<Uint8Array> {
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext("2d");
  if (context === null) throw new Error(PICTURE_NOT_CONVERTED);
  context.drawImage(image, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (blob === null || blob.size === 0) throw new Error(PICTURE_NOT_CONVERTED);
  return new Uint8Array(await blob.arrayBuffer());
}

export async function decodePicture(answer: unknown, allowed: readonly PictureType[]): Promise<Picture | null> {
  const bytes = pictureBytes(answer);
  if (bytes === null) return null;
  const type = pictureType(bytes);
  if (type === null || !allowed.includes(type)) throw new Error(UNKNOWN_PICTURE_FORMAT);
  const src = dataUrl(bytes, MIME[type]);
  const image = await loadImage(src);
  if (image.naturalWidth === 0 || image.naturalHeight === 0) throw new Error(EMPTY_PICTURE);
  if (type !== "webp") return { src, width: image.naturalWidth, height: image.naturalHeight, format: type, bytes };
  const png = await asPng(image);
  return { src: dataUrl(png, MIME.png), width: image.naturalWidth, height: image.naturalHeight, format: "png", bytes: png };
}
