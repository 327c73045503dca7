; The per-user Windows setup program of the Vessa Launcher (scripts/package.sh windows builds it with makensis).
; Installs vessa-launcher.exe, updater.exe and WebView2Loader.dll into %LOCALAPPDATA%\Programs\Vessa Launcher
; without administrator rights, adds a Start menu entry (a desktop shortcut when asked: the page's check box, or
; /DESKTOPSHORTCUT on the command line) and the current user's uninstall entry. /S runs it silently. Over an
; older install it closes a running launcher (asking the player) and replaces the programs, keeping the game
; and the launcher's data. The uninstaller asks whether to keep the downloaded game (silently: kept).
;
; Defined by the caller: VERSION (MAJOR.MINOR.PATCH), SOURCE_DIR (the three files), OUTFILE, ICON, and
; SIGN_UNINSTALLER (a command that signs the file it is given) when the programs are signed.

Unicode true
; The uninstaller is written into the setup program while it is made: signed then, when the caller signs.
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '${SIGN_UNINSTALLER} "%1"' = 0
!endif
; The 64-bit stub: the programs are 64-bit, and a 32-bit stub does not even start where only 64-bit Windows
; programs run (and its loader still reports success).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Vessa Launcher"
!define PUBLISHER "Vessa"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VessaLauncher"
; The running launcher's single-instance window (src/shell/win/single_instance_win.cpp): a message-only window
; of this class and title, which ends the launcher when it is sent WM_CLOSE.
!define INSTANCE_CLASS "VessaLauncherInstance"
!define INSTANCE_TITLE "vessa-launcher-single-instance"
!define HWND_MESSAGE -3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vessa-launcher.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; CLOSE_LAUNCHER: ends a running launcher through its single-instance window, asking the player first (silently:
; yes). Leaves the installer if the player says no or the launcher does not end within 30 s.
!macro CLOSE_LAUNCHER un
Function ${un}CloseLauncher
  System::Call 'user32::FindWindowExW(p ${HWND_MESSAGE}, p 0, w "${INSTANCE_CLASS}", w "${INSTANCE_TITLE}") p .r0'
  ${If} $0 P= 0
    Return
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${PRODUCT} is running. It will be closed to continue." /SD IDOK IDOK close
  Abort
close:
  System::Call 'user32::SendMessageTimeoutW(p r0, i ${WM_CLOSE}, p 0, p 0, i 2, i 5000, *p .r1)'
  StrCpy $2 0
  ${Do}
    System::Call 'user32::FindWindowExW(p ${HWND_MESSAGE}, p 0, w "${INSTANCE_CLASS}", w "${INSTANCE_TITLE}") p .r0'
    ${If} $0 P= 0
      ; The window goes a moment before the process: a little longer for its files.
      Sleep 500
      Return
    ${EndIf}
    Sleep 100
    IntOp $2 $2 + 1
  ${LoopUntil} $2 >= 300
  MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} did not close. Quit it from its tray icon and start again." /SD IDOK
  Abort
FunctionEnd
!macroend
!insertmacro CLOSE_LAUNCHER ""
!insertmacro CLOSE_LAUNCHER "un."

; PUT_PROGRAM NAME: replaces a program that may still be open (its file is moved aside, which Windows allows,
; and removed once it is no longer in use).
!macro PUT_PROGRAM name
  Delete "$INSTDIR\${name}.old"
  ${If} ${FileExists} "$INSTDIR\${name}"
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
  ${EndIf}
  File "${SOURCE_DIR}\${name}"
  Delete /REBOOTOK "$INSTDIR\${name}.old"
!macroend

Section "${PRODUCT}" SecMain
  SectionIn RO
  Call CloseLauncher
  SetOutPath "$INSTDIR"
  !insertmacro PUT_PROGRAM "vessa-launcher.exe"
  !insertmacro PUT_PROGRAM "updater.exe"
  !insertmacro PUT_PROGRAM "WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext current
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vessa-launcher.exe" "" "$INSTDIR\vessa-launcher.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vessa-launcher.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The programs only: the game the launcher downloads is counted by Windows itself where it counts at all.
  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $0 $1 $2
  ${GetSize} "$INSTDIR" "/M=*.dll /S=0K /G=0" $3 $1 $2
  IntOp $0 $0 + $3
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  SetShellVarContext current
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\vessa-launcher.exe" "" "$INSTDIR\vessa-launcher.exe" 0
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOPSHORTCUT" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.CloseLauncher
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  Delete "$INSTDIR\vessa-launcher.exe"
  Delete "$INSTDIR\vessa-launcher.exe.old"
  Delete "$INSTDIR\updater.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  MessageBox MB_YESNO|MB_ICONQUESTION "Keep the downloaded game? It can be used again by a later install." \
    /SD IDYES IDYES keep
  RMDir /r "$INSTDIR\game"
  ; The launcher's state, log and the web view's profile (data\webview).
  RMDir /r "$INSTDIR\data"
  RMDir /r "$INSTDIR\cache"
  RMDir /r "$INSTDIR\staging"
keep:
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Removed only when nothing is left in it.
  RMDir "$INSTDIR"
SectionEnd
