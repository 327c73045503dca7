#!/usr/bin/env bash
# Puts the web view SDK the Windows launcher builds against into the Windows dependency cache: the NuGet
# package Microsoft.Web.WebView2 (one pinned version), restored with the machine's own dotnet client, and
# from it the C/C++ header (prefix/include/WebView2.h) and the 64-bit loader (prefix/bin/WebView2Loader.dll),
# which ships beside vessa-launcher.exe. Nothing of it enters the repository. A second run with the same
# version in place only checks and returns.
set -euo pipefail
cache="${VESSA_WIN_DEPS:-/var/cache/vessa-win-deps}"
prefix="$cache/prefix"
version=1.0.2903.40
stamp="$cache/stamps/webview2"
log() { echo "webview2-sdk: $*"; }

if [ "$(cat "$stamp" 2>/dev/null)" = "$version" ] && [ -f "$prefix/include/WebView2.h" ] &&
  [ -f "$prefix/bin/WebView2Loader.dll" ]; then
  exit 0
fi
command -v dotnet >/dev/null || { log "dotnet is not installed (it restores the SDK from NuGet)"; exit 1; }

work="$cache/webview2"
rm -rf "$work"
mkdir -p "$work/project" "$prefix/include" "$prefix/bin" "$cache/stamps"
# A throwaway project whose only job is to download the package: PackageDownload fetches it as it is,
# without asking whether it suits the project's framework.
cat >"$work/project/fetch.csproj" <<PROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net$(dotnet --version | cut -d. -f1-2)</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" />
  </ItemGroup>
</Project>
PROJ
log "restoring Microsoft.Web.WebView2 $version"
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 NUGET_PACKAGES="$work/packages" \
  dotnet restore "$work/project/fetch.csproj" >"$work/restore.log" 2>&1 || { tail -n 30 "$work/restore.log"; exit 1; }

pkg="$work/packages/microsoft.web.webview2/$version/build/native"
for f in include/WebView2.h x64/WebView2Loader.dll; do
  [ -f "$pkg/$f" ] || { log "the package has no $f"; exit 1; }
done
cp "$pkg/include/WebView2.h" "$prefix/include/WebView2.h"
[ -f "$pkg/include/WebView2EnvironmentOptions.h" ] && cp "$pkg/include/WebView2EnvironmentOptions.h" "$prefix/include/"
cp "$pkg/x64/WebView2Loader.dll" "$prefix/bin/WebView2Loader.dll"
echo "$version" >"$stamp"
log "ready: $prefix/include/WebView2.h, $prefix/bin/WebView2Loader.dll"
