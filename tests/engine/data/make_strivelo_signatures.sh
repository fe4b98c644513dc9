#!/bin/sh
# Writes strivelo_signatures.txt: known answers for the command signature, computed with the
# openssl command line tool, independently of the program's own OpenSSL calls.
# Each line: type, message in hex, signature in hex (SHA-256 of the message, then AES-128-CBC
# without padding under the type's key and the initialisation vector, the built-in values).
BELT_KEY=73aafd174bef384da946e1c357e19e22
TENDRIX_KEY=7c0e8bcdb421967a234274d4986b2ddc
IV=b14d61f2c3f8dac5ae41df69abf85368
cd "$(dirname "$0")" || exit 1
sign() { # key message-hex
    printf '%s' "$2" | xxd -r -p | openssl dgst -sha256 -binary \
        | openssl enc -aes-128-cbc -nopad -K "$1" -iv "$IV" | xxd -p -c 64
}
while read -r type message; do
    key=$BELT_KEY
    [ "$type" = tendrix ] && key=$TENDRIX_KEY
    echo "$type $message $(sign "$key" "$message")"
done > strivelo_signatures.txt <<'LIST'
belt 0100000100ffff0002190000001e00000002
belt 010000030003000002190000001e00000002
belt 0100000200ffffffff000200000002
belt 0101000100ffff0002190000001e00000002
belt 02
tendrix 01000a001d00000200
tendrix 02
LIST
