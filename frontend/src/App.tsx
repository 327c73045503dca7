import { createHashRouter, Navigate, RouterProvider } from "react-router";
import { AppShell } from "./components/AppShell";
import { HomePage } from "./pages/HomePage";
import { LogsPage } from "./pages/LogsPage";
import { SettingsPage } from "./pages/SettingsPage";
import { ToolsPage } from "./pages/ToolsPage";

const router = createHashRouter([
  {
    path: "/",
    element: <AppShell />,
    children: [
      { index: true, element: <HomePage /> },
      { path: "settings", element: <SettingsPage /> },
      { path: "tools", element: <ToolsPage /> },
      { path: "logs", element: <LogsPage /> },
      // No control leads elsewhere; a stray fragment lands on Home.
      { path: "*", element: <Navigate to="/" replace /> },
    ],
  },
]);

export function App() {
  return <RouterProvider router={router} />;
}
