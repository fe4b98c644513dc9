<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Probe</name>
    <message>
        <source>greeting</source>
        <translation>Привет</translation>
    </message>
    <message>
        <source>onlyRussian</source>
        <translation>Только по-русски</translation>
    </message>
</context>
<context>
    <name>Filesize</name>
    <message>
        <source>KB</source>
        <translation>Кб</translation>
    </message>
</context>
</TS>
