// The page's own tooltips: an element's title shown in the page's theme, drawn inside the page so
// no window of the toolkit stands over the view. The tooltip shows after the pointer rests on an
// element with a title, and goes when the pointer leaves it, on a press, a key, the wheel, a
// scroll or a resize of the window; after a press or a resize it shows again only once the pointer
// moves on.

const SHOW_DELAY_MS = 500;
const GAP_PX = 8;

export function installPageTooltip(doc: Document = document): () => void {
  const view = doc.defaultView!;
  const tip = doc.createElement("div");
  tip.className = "page-tooltip";
  tip.setAttribute("aria-hidden", "true");
  tip.hidden = true;
  doc.body.appendChild(tip);

  let owner: Element | null = null;
  let timer: number | undefined;
  let held = false;
  let lastPointer = { x: NaN, y: NaN };

  const hide = () => {
    view.clearTimeout(timer);
    timer = undefined;
    tip.hidden = true;
  };
  const holdUntilMove = () => {
    hide();
    held = true;
  };

  const place = (target: Element) => {
    const box = target.getBoundingClientRect();
    tip.style.left = "0px";
    tip.style.top = "0px";
    const { width, height } = tip.getBoundingClientRect();
    const left = Math.min(Math.max(GAP_PX, box.left + box.width / 2 - width / 2), view.innerWidth - width - GAP_PX);
    const below = box.bottom + GAP_PX;
    const top = below + height <= view.innerHeight - GAP_PX ? below : Math.max(GAP_PX, box.top - GAP_PX - height);
    tip.style.left = `${Math.round(left)}px`;
    tip.style.top = `${Math.round(top)}px`;
  };

  const show = () => {
    timer = undefined;
    const text = owner?.isConnected ? owner.getAttribute("title") : null;
    if (!owner || !text) return;
    tip.textContent = text;
    tip.hidden = false;
    place(owner);
  };

  const over = (event: PointerEvent) => {
    const target = (event.target as Element | null)?.closest?.("[title]") ?? null;
    if (target === owner) return;
    hide();
    owner = target;
    if (owner && !held) timer = view.setTimeout(show, SHOW_DELAY_MS);
  };
  const move = (event: PointerEvent) => {
    if (event.clientX === lastPointer.x && event.clientY === lastPointer.y) return;
    lastPointer = { x: event.clientX, y: event.clientY };
    if (!held) return;
    held = false;
    owner = null;
    over(event);
  };
  const leave = (event: PointerEvent) => {
    if (!event.relatedTarget) {
      hide();
      owner = null;
    }
  };

  const listeners: [EventTarget, string, EventListener][] = [
    [doc, "pointerover", over as EventListener],
    [doc, "pointermove", move as EventListener],
    [doc, "pointerout", leave as EventListener],
    [doc, "pointerdown", holdUntilMove],
    [doc, "keydown", hide],
    [doc, "wheel", hide],
    [doc, "scroll", hide],
    [view, "resize", holdUntilMove],
    [view, "blur", hide],
  ];
  for (const [target, name, listener] of listeners) target.addEventListener(name, listener, { capture: true, passive: true });
  return () => {
    hide();
    for (const [target, name, listener] of listeners) target.removeEventListener(name, listener, { capture: true });
    tip.remove();
  };
}
