<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Filesize</name>
    <message>
        <source>B</source>
        <translation>Б</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>Кб</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>Мб</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>Гб</translation>
    </message>
    <message>
        <source>TB</source>
        <translation>Тб</translation>
    </message>
</context>
<context>
    <name>Generic</name>
    <message>
        <source>Cannot start because</source>
        <translation>Открытие программы невозможно, так как</translation>
    </message>
    <message>
        <source>this app is already running</source>
        <translation>это приложение уже запущено</translation>
    </message>
    <message>
        <source>these apps are already running</source>
        <translation>эти приложения уже запущены</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>EDFReader</name>
    <message>
        <source>Hz</source>
        <translation>Гц</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Длительность</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>Каналы</translation>
    </message>
    <message>
        <source>Sampling rate</source>
        <translation>Частота дискретизации</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Пациент</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Время начала</translation>
    </message>
</context>
</TS>
