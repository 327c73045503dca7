/** Landing route: the key art, nothing else. */
export function HomePage() {
  return <div className="vessa-hero shrink-0" role="img" aria-label="Two armoured warriors clashing before a castle" />;
}
