// Stand-in content of a page whose real content comes later.
import "../styles/placeholder.css";

export function Placeholder({ title, text }: { title: string; text: string }) {
  return (
    <main className="placeholder">
      <h1>{title}</h1>
      <p>{text}</p>
    </main>
  );
}
