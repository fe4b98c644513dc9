#!/usr/bin/python3
"""Independent reader of .xlsx files for the spreadsheet tests (zipfile + ElementTree).

xlsx_reader.py FILE -> JSON: [{"name": sheet name, "cells": {"A1": ["n"|"s"|"b"|"f", value]}}]
Follows the package relationships from _rels/.rels to the workbook and its worksheets, as a
spreadsheet program does; exits 1 when a part is missing or malformed.
"""
import json
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
RID = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"


def rels(archive, path):
    return {r.get("Id"): r for r in ET.fromstring(archive.read(path)).iter(REL + "Relationship")}


def main():
    with zipfile.ZipFile(sys.argv[1]) as archive:
        types = ET.fromstring(archive.read("[Content_Types].xml"))
        overrides = {o.get("PartName") for o in types}
        workbook_path = [r.get("Target") for r in rels(archive, "_rels/.rels").values()
                         if r.get("Type").endswith("/officeDocument")][0]
        folder = posixpath.dirname(workbook_path)
        workbook = ET.fromstring(archive.read(workbook_path))
        workbook_rels = rels(archive, posixpath.join(folder, "_rels",
                                                     posixpath.basename(workbook_path) + ".rels"))
        sheets = []
        for sheet in workbook.iter(MAIN + "sheet"):
            part = posixpath.join(folder, workbook_rels[sheet.get(RID)].get("Target"))
            assert "/" + part in overrides, part
            cells = {}
            for cell in ET.fromstring(archive.read(part)).iter(MAIN + "c"):
                kind = cell.get("t", "n")
                if cell.find(MAIN + "f") is not None:
                    cells[cell.get("r")] = ["f", cell.find(MAIN + "f").text]
                elif kind == "inlineStr":
                    cells[cell.get("r")] = ["s", "".join(t.text or "" for t in cell.iter(MAIN + "t"))]
                elif kind == "b":
                    cells[cell.get("r")] = ["b", cell.find(MAIN + "v").text == "1"]
                else:
                    cells[cell.get("r")] = ["n", float(cell.find(MAIN + "v").text)]
            sheets.append({"name": sheet.get("name"), "cells": cells})
    print(json.dumps(sheets))


main()
