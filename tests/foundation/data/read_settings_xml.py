#!/usr/bin/python3
# Reads a settings XML document with Python's ElementTree, an XML parser independent of Qt, and
# prints the values as ASCII JSON: element name -> text, or -> {key: text} for an element with
# children. Texts marked encoding="base64" are decoded from Base64 UTF-8, as documented for the
# settings files.
import base64
import json
import sys
import xml.etree.ElementTree as ET


def text_of(element):
    text = element.text or ""
    if element.get("encoding") == "base64":
        text = base64.b64decode(text).decode("utf-8")
    return text


def key_of(element):
    key = element.get("key")
    if key is None:
        return element.tag
    if element.get("keyEncoding") == "base64":
        key = base64.b64decode(key).decode("utf-8")
    return key


root = ET.parse(sys.argv[1]).getroot()
values = {"": root.tag}
for child in root:
    if len(child):
        values[child.tag] = {key_of(entry): text_of(entry) for entry in child}
    else:
        values[child.tag] = text_of(child)
print(json.dumps(values, ensure_ascii=True))
