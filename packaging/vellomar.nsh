; What the Windows installer adds to CPack's NSIS script: a 64-bit installer,
; the Start menu entry, the logon entry with the page that offers it, and the
; end of a running instance before an upgrade or removal. Included at the top
; of the script (CPACK_NSIS_DEFINES); the macros are inserted where CPack's
; script installs, creates and removes its entries.

Target amd64-unicode
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define VellomarUninstallKey "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellomar"
; Where the operator's choice is kept between installs; goes with the
; uninstall key.
!define VellomarChoiceValue "StartAtLogon"

; 1 when the logon entry is wanted, 0 when not; empty until decided.
Var VellomarLogon
Var VellomarLogonBox
; $SMSTARTUP as it was before a switch to the user's own folders.
Var VellomarStartupWas

; Back to the shell folders in force before VellomarStartupWas was taken
; (all users for an administrator, as CPack's script chose, else the user's).
!macro VellomarRestoreContext
  SetShellVarContext all
  ${If} $SMSTARTUP != $VellomarStartupWas
    SetShellVarContext current
  ${EndIf}
!macroend

; The choice, decided once: /LOGON=1 or /LOGON=0 on the command line; else
; what was chosen at the last install; else, over an older version that kept
; no choice, whether its entry is there; else on. So a silent upgrade (/S)
; keeps what the operator chose.
Function VellomarDecideLogon
  ${If} $VellomarLogon != ""
    Return
  ${EndIf}
  Push $0
  Push $1
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LOGON=" $1
  ${If} ${Errors}
    StrCpy $1 ""
  ${EndIf}
  ${If} $1 == "0"
  ${OrIf} $1 == "1"
    StrCpy $VellomarLogon $1
  ${Else}
    ReadRegStr $1 SHCTX "${VellomarUninstallKey}" "${VellomarChoiceValue}"
    ${If} $1 == "0"
    ${OrIf} $1 == "1"
      StrCpy $VellomarLogon $1
    ${Else}
      ReadRegStr $1 SHCTX "${VellomarUninstallKey}" "UninstallString"
      StrCpy $VellomarLogon 1
      ${If} $1 != ""
        ; Older versions made the entry in the Startup folder of all users.
        StrCpy $VellomarStartupWas $SMSTARTUP
        SetShellVarContext all
        ${IfNot} ${FileExists} "$SMSTARTUP\Vellomar.lnk"
          StrCpy $VellomarLogon 0
        ${EndIf}
        !insertmacro VellomarRestoreContext
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Function VellomarLogonPage
  Call VellomarDecideLogon
  !insertmacro MUI_HEADER_TEXT "Start at logon" "Whether the print server starts in the background when you log on."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 12u "Start the print server when I log on"
  Pop $VellomarLogonBox
  ${If} $VellomarLogon == 1
    ${NSD_Check} $VellomarLogonBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function VellomarLogonPageLeave
  ${NSD_GetState} $VellomarLogonBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $VellomarLogon 1
  ${Else}
    StrCpy $VellomarLogon 0
  ${EndIf}
FunctionEnd

; Ends the instance of the program in DIR, if one runs: STOP returns once it
; has ended (15 s at most), so its files can be replaced or removed.
!macro VellomarStopInstance DIR
  ${If} ${FileExists} "${DIR}\vellomar.exe"
    ExecWait '"${DIR}\vellomar.exe" STOP'
  ${EndIf}
!macroend

; Before the files: the choice is read while the installed version still
; holds it, its instance is ended, and the installed version is removed
; (which takes its entries with it).
!macro VellomarBeforeInstall
  Call VellomarDecideLogon
  ReadRegStr $0 SHCTX "${VellomarUninstallKey}" "UninstallString"
  ${If} $0 != ""
    ; The command is quoted: the program's folder lies between the quotes.
    StrCpy $1 $0 1
    ${If} $1 == '"'
      StrCpy $0 $0 "" 1
      StrCpy $0 $0 -1
    ${EndIf}
    ${GetParent} $0 $1
    !insertmacro VellomarStopInstance $1
    ExecWait '"$0" /S _?=$1'
  ${EndIf}
  !insertmacro VellomarStopInstance $INSTDIR
  StrCpy $VellomarStartupWas $SMSTARTUP
  SetShellVarContext all
  Delete "$SMSTARTUP\Vellomar.lnk"
  !insertmacro VellomarRestoreContext
  SetOutPath "$INSTDIR"
!macroend

; Both entries start the program in its own folder, where the installer's
; marker lies: the program takes such a start for one from its entries and
; keeps its table and logs in the user's own folder.
!macro VellomarCreateStartMenuEntry
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Vellomar.lnk" "$INSTDIR\vellomar.exe"
!macroend

; The logon entry is the installing user's own (their Startup folder): in
; the Startup folder of all users, every other user's logon would start an
; instance that cannot have the ports.
!macro VellomarCreateLogonEntry
  WriteRegStr SHCTX "${VellomarUninstallKey}" "${VellomarChoiceValue}" $VellomarLogon
  StrCpy $VellomarStartupWas $SMSTARTUP
  SetShellVarContext current
  ${If} $VellomarLogon == 1
    SetOutPath "$INSTDIR"
    CreateShortCut "$SMSTARTUP\Vellomar.lnk" "$INSTDIR\vellomar.exe" "START HIDE"
  ${Else}
    Delete "$SMSTARTUP\Vellomar.lnk"
  ${EndIf}
  !insertmacro VellomarRestoreContext
!macroend

; The running instance ends before its files go. The user's table and logs
; are not the installer's: they stay.
!macro VellomarRemoveLogonEntry
  !insertmacro VellomarStopInstance $INSTDIR
  StrCpy $VellomarStartupWas $SMSTARTUP
  SetShellVarContext current
  Delete "$SMSTARTUP\Vellomar.lnk"
  SetShellVarContext all
  Delete "$SMSTARTUP\Vellomar.lnk"
  !insertmacro VellomarRestoreContext
!macroend
