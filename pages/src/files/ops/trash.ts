// Texts of moving items to the recycle bin: the question and the result.
import { formatNumber, objectCount } from "../format";

export function trashQuestion(names: readonly string[]): string {
  const one = names.length === 1;
  const lead = one ? `„${names[0]}“ wird in den Papierkorb verschoben.` : `${objectCount(names.length)} werden in den Papierkorb verschoben.`;
  return `${lead} Du kannst ${one ? "es" : "sie"} jederzeit aus dem Papierkorb wiederherstellen.`;
}

export function trashResult(count: number, failures: number): string {
  if (failures === 0) return `${objectCount(count)} in den Papierkorb gelegt`;
  return `${formatNumber(failures)} ${failures === 1 ? "Objekt konnte" : "Objekte konnten"} nicht in den Papierkorb gelegt werden`;
}
