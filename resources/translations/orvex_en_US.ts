<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>IntroCategory</name>
    <message>
        <source>OrvexPro is available across you local network.</source>
        <translation>OrvexPro is available across your local network as</translation>
    </message>
    <message>
        <source>HTTP server is available at</source>
        <translation>HTTP server at</translation>
    </message>
</context>
<context>
    <name>Filesize</name>
    <message>
        <source>B</source>
        <translation>B</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>TB</source>
        <translation>TB</translation>
    </message>
</context>
<context>
    <name>Generic</name>
    <message>
        <source>Cannot start because</source>
        <translation>Cannot start because</translation>
    </message>
    <message>
        <source>this app is already running</source>
        <translation>this app is already running</translation>
    </message>
    <message>
        <source>these apps are already running</source>
        <translation>these apps are already running</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>EDFReader</name>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>Sampling rate</source>
        <translation>Sampling rate</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Start time</translation>
    </message>
</context>
</TS>
