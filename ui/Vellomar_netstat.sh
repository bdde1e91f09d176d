#!/bin/sh
# The TCP ports this computer listens on, Vellomar's among them.
echo "Listening TCP ports:"
echo
ss -ltn
echo
printf 'Press any key to close...'
# One key, without Enter, when there is a terminal to read it from.
if saved=$(stty -g 2>/dev/null); then
    stty -icanon -echo min 1
    dd bs=1 count=1 >/dev/null 2>&1
    stty "$saved"
else
    read -r _
fi
echo
