import { useEffect } from "react";
import { Outlet } from "react-router";
import { on } from "../bridge";
import { asLogEvent } from "../lib/records";
import { startFreshness } from "../stores/freshness";
import { useGameStore } from "../stores/gameStore";
import { useLogStore } from "../stores/logStore";
import { useOperationStore } from "../stores/operationStore";
import { startSpeedLimitSync } from "../stores/speedLimitSync";
import { useStatusStore } from "../stores/statusStore";
import { HeaderNav } from "./HeaderNav";
import { LaunchBar } from "./LaunchBar";
import { MessageDialog } from "./MessageDialog";

/**
 * Layout of every route: header, scrolling page area, launch bar. Feeds the log and status stores, follows
 * the end of game operations and keeps the back end's download speed limit in step with the settings.
 */
export function AppShell() {
  useEffect(() => {
    const offLog = on("log", (data) => {
      const entry = asLogEvent(data);
      if (entry) useLogStore.getState().push(entry);
    });
    // Subscribed before the feed starts, so the end of work that runs at start-up is seen too.
    const stopWatch = useOperationStore.watch();
    const stopStatus = useStatusStore.startFeed();
    // The one full health check of the page's start; afterwards the health the back end stores is read.
    void useGameStore.getState().refreshHealth();
    const stopSpeedLimit = startSpeedLimitSync();
    const stopFreshness = startFreshness();
    return () => {
      stopFreshness();
      offLog();
      stopWatch();
      stopStatus();
      stopSpeedLimit();
    };
  }, []);

  return (
    <div className="flex h-full flex-col overflow-hidden">
      <HeaderNav />
      <main className="vessa-scroll min-h-0 flex-1 overflow-x-hidden overflow-y-auto">
        {/* The bottom padding keeps page content clear of the launch bar that floats over this area. */}
        <div className="mx-auto flex min-h-full max-w-[72rem] flex-col px-6 pt-5 pb-[142px]">
          <div className="mt-6 flex min-h-0 flex-1 flex-col" data-testid="page">
            <Outlet />
          </div>
        </div>
      </main>
      <LaunchBar />
      <MessageDialog />
    </div>
  );
}
