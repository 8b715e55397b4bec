// A stamp drawn from its layout, the same way the PDF gets it: strokes, picture and text lines.
import { cssColor, strokePath, type StampColor, type StampLayout } from "./layout";

function pathData(layout: StampLayout, index: number): string {
  const flip = (y: number) => layout.height - y;
  return strokePath(layout, layout.strokes[index]!)
    .map((step) => {
      if (step.op === "move") return `M${step.x} ${flip(step.y)}`;
      if (step.op === "line") return `L${step.x} ${flip(step.y)}`;
      if (step.op === "curve") return `C${step.x1} ${flip(step.y1)} ${step.x2} ${flip(step.y2)} ${step.x} ${flip(step.y)}`;
      return "Z";
    })
    .join(" ");
}

export interface StampGraphicProps {
  layout: StampLayout;
  color: StampColor;
  pictureSrc: string | null;
  // A white card with an 8-point margin around the stamp, as the chooser shows it.
  card?: boolean;
  className?: string;
}

export function StampGraphic({ layout, color, pictureSrc, card = false, className }: StampGraphicProps) {
  const margin = card ? 8 : 0;
  const paint = cssColor(color);
  const box = layout.picture;
  return (
    <svg
      className={className}
      viewBox={`${-margin} ${-margin} ${layout.width + 2 * margin} ${layout.height + 2 * margin}`}
      aria-hidden="true"
      focusable="false"
    >
      {card && <rect x={-margin} y={-margin} width={layout.width + 2 * margin} height={layout.height + 2 * margin} fill="#ffffff" rx={4} />}
      {layout.strokes.map((stroke, index) => (
        <path key={index} d={pathData(layout, index)} fill="none" stroke={paint} strokeWidth={stroke.width} />
      ))}
      {box !== null && pictureSrc !== null && (
        <image
          href={pictureSrc}
          x={box.x}
          y={layout.height - box.y - box.height}
          width={box.width}
          height={box.height}
          preserveAspectRatio="xMidYMid meet"
        />
      )}
      {layout.lines.map((line, index) => (
        <text
          key={index}
          x={line.x}
          y={layout.height - line.baseline}
          fill={paint}
          fontFamily="Helvetica, Arial, 'Liberation Sans', sans-serif"
          fontWeight={line.bold ? 700 : 400}
          fontSize={line.size}
          textLength={line.width}
          lengthAdjust="spacingAndGlyphs"
        >
          {line.text}
        </text>
      ))}
    </svg>
  );
}
