import { useEffect, useState } from "react";
import { call, errorText } from "../bridge";
import { ToggleRow } from "./ToggleRow";

/**
 * "Receive beta updates": the launcher keeps the choice and applies it at once (it is not part of the
 * page's saved game options). Leaving beta never takes the game back to an older version.
 */
export function BetaUpdatesToggle() {
  const [beta, setBeta] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    call("GetReceiveBetaUpdates")
      .then((on) => live && setBeta(on === true))
      .catch(() => live && setBeta(null));
    return () => {
      live = false;
    };
  }, []);

  if (beta === null) return null;

  const change = async (on: boolean) => {
    setError(null);
    try {
      await call("SetReceiveBetaUpdates", on);
      setBeta(on);
      // The banner on Home tells at once what the chosen channel offers.
      void call("CheckForGameUpdate").catch(() => undefined);
    } catch (err) {
      setError(errorText(err));
    }
  };

  return (
    <div className="vessa-card-soft p-2.5" data-testid="beta-updates">
      <ToggleRow
        label="Receive beta updates"
        description={
          beta
            ? "Pre-release versions install as soon as they are out. Turning this off keeps your version until a stable release passes it."
            : "Only stable releases. Beta versions come earlier and may have rough edges."
        }
        checked={beta}
        onChange={(on) => void change(on)}
      />
      {error ? <div className="mt-1 text-[10px] leading-tight text-red-300">{error}</div> : null}
    </div>
  );
}
