; What the Windows installer adds to CPack's NSIS script: a 64-bit installer,
; the Start menu entry, and the logon entry with the page that offers it.
; Included at the top of the script (CPACK_NSIS_DEFINES); the macros are
; inserted where CPack's script creates and removes its entries.

Target amd64-unicode
!include nsDialogs.nsh
!include LogicLib.nsh

; Cleared on the page when the operator does not want the logon entry; a
; silent install shows no page, so the entry is made.
Var VellomarLogonOff
Var VellomarLogonBox

Function VellomarLogonPage
  !insertmacro MUI_HEADER_TEXT "Start at logon" "Whether the print server starts in the background when you log on."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 12u "Start the print server when I log on"
  Pop $VellomarLogonBox
  ${If} $VellomarLogonOff != 1
    ${NSD_Check} $VellomarLogonBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function VellomarLogonPageLeave
  ${NSD_GetState} $VellomarLogonBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $VellomarLogonOff 0
  ${Else}
    StrCpy $VellomarLogonOff 1
  ${EndIf}
FunctionEnd

; Both entries start the program in its own folder, where the installer's
; marker lies: the program takes such a start for one from its entries and
; keeps its table and logs in the user's own folder.
!macro VellomarCreateStartMenuEntry
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Vellomar.lnk" "$INSTDIR\vellomar.exe"
!macroend

!macro VellomarCreateLogonEntry
  ${If} $VellomarLogonOff != 1
    SetOutPath "$INSTDIR"
    CreateShortCut "$SMSTARTUP\Vellomar.lnk" "$INSTDIR\vellomar.exe" "START HIDE"
  ${Else}
    Delete "$SMSTARTUP\Vellomar.lnk"
  ${EndIf}
!macroend

; The user's table and logs are not the installer's: they stay.
!macro VellomarRemoveLogonEntry
  Delete "$SMSTARTUP\Vellomar.lnk"
!macroend
