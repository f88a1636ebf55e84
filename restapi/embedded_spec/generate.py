#!/usr/bin/env python3
"""Writes the two forms of the embedded API document, swagger.json and flat_swagger.json.

The build does not run this script: the committed JSON files are the data that the build embeds.
After changing the tree below, rerun it from anywhere and commit both files:

    python3 restapi/embedded_spec/generate.py

Layout of both files: two-space indentation, one member or array element per line, ASCII only,
no final line feed. Paths, definitions and properties are sorted by the byte order of their keys;
every other object keeps the member order in which it is built here.
"""

import json
import os

MEDIA_TYPE = "application/yang-data+json"
TAG = "orvex-lumatrix-interfaces"
IFACES = "orvex.lumatrix.interfaces"
TYPEDEFS = "orvex.lumatrix.typedefs"
NEXT_HOP = IFACES + ".lumatrixinterfaces.routes.ipv4staticroute.NextHop"
NEXT_HOP_OWN_PART = "orvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1"
# Names the package of the record type that the lifted definition becomes.
SOURCE_PACKAGE_EXTENSION = "x-source-package"


def ref(name):
    return {"$ref": "#/definitions/" + name}


def text(description):
    return {"description": description, "type": "string"}


def integer(description, **extra):
    return {"description": description, "type": "integer", "format": "int64", **extra}


def boolean(description, default):
    return {"description": description, "type": "boolean", "default": default}


def sub(description, definition):
    return {"description": description, **ref(definition)}


def array(description, definition):
    return {"description": description, "type": "array", "items": ref(definition)}


def record(properties, **head):
    return {**head, "type": "object", "properties": dict(sorted(properties.items()))}


def enumeration(*values):
    return {"type": "string", "enum": list(values)}


# Property descriptions shared by more than one definition.
ADMIN_STATE = "Whether Admin State is enabled or disabled for this management interface."
OPER_STATE = "Operational state of this management interface."
IFINDEX = ("The system-assigned interface index number, as the ifIndex of the\n"
           "       SNMP Interfaces Group MIB (RFC 2863).")
D_LOGICAL = "List of logical IP management interfaces (e.g. 'local')."
D_PHYSICAL = "List of physical Ethernet management interfaces."
D_ROUTES = "Top-level container for IP route configuration and operational data."
D_LOGICAL_ID = "Identification information of this logical management interface."
D_LOGICAL_PROPERTIES = "All the configuration data of the logical management interface."
D_LOGICAL_STATE = "Logical interface state information."
D_IPV4 = "IPv4 configuration and operational data."
D_PHYSICAL_ID = "Identification information of this management interface."
D_PHYSICAL_PROPERTIES = "All the configuration data of the physical management interface."
D_PHYSICAL_STATE = "Physical management interface state information."
D_ETHERNET = "Ethernet interface attributes."
D_MANAGEMENT = "Management interface attributes."
D_STATIC_ROUTE = "List of IPv4 static routing entries."
D_NEXT_HOP = "A list of next-hop entries associated with the static route."
D_ROOT = ("Top level container for configuration and operational data for physical\n"
          "       and logical network interfaces.")

L = IFACES + ".lumatrixinterfaces."
NEXT_HOP_OWN = record(
    {
        "index": integer("The index of the next-hop entry. Only one static entry per\n"
                         "       destination is supported, so the index is always 1."),
        "ip-address": text("The next-hop or gateway IPv4 address. When it is not given, the\n"
                           "       default gateway of the local management interface is used."),
    },
    description=D_NEXT_HOP)

# The record definitions; each tree node's wrapper is added below from NODES.
RECORDS = {
    IFACES + ".DuplexEnumeration": enumeration("Unknown", "full", "half"),
    IFACES + ".ModeEnumeration": enumeration("management", "wayside-channel"),
    IFACES + ".SpeedEnumeration": enumeration("Unknown", "10M", "100M", "1G", "10G"),
    IFACES + ".TypeEnumeration": enumeration("ethernet", "serial"),
    TYPEDEFS + ".EnabledDisabledEnum": enumeration("disabled", "enabled"),
    TYPEDEFS + ".UpDownEnum": enumeration("down", "up"),
    IFACES + ".EthernetIfPropertiesGroup": record({
        "auto-negotiation": boolean(
            "Whether the interface negotiates speed, duplex mode and flow control\n"
            "      with its link partner (IEEE 802.3-2012 auto-negotiation).", False),
        "duplex": sub(
            "The duplex mode of the Ethernet interface. When auto-negotiation is\n"
            "      enabled, this is the mode negotiated with the link partner.",
            IFACES + ".DuplexEnumeration"),
        "flow-control": boolean(
            "Whether the interface takes part in Ethernet flow control by sending\n"
            "      and honouring pause frames.", False),
        "mac-address": text("The system-assigned MAC address of the Ethernet interface."),
        "speed": sub(
            "The speed of the Ethernet port. When auto-negotiation is enabled,\n"
            "      this is the speed negotiated with the link partner.",
            IFACES + ".SpeedEnumeration"),
    }),
    IFACES + ".ManagementIfPropertiesGroup": record({
        "mode": sub(
            "Whether the port serves as a local management interface or carries\n"
            "      a wayside communications channel through the device.",
            IFACES + ".ModeEnumeration"),
    }),
    IFACES + ".RouteNextHopGroup": record({
        "active": boolean(
            "Whether the route is active, that is, present in the kernel's IP\n"
            "      routing table.", False),
        "associated-interface": text(
            "The name of the logical interface this route belongs to. Routes\n"
            "      within the subnet of the active address of the local management\n"
            "      interface belong to 'local'."),
        "metric": integer("Routing metric cost.", default=0),
        "static": boolean(
            "Whether the entry was created by a user (true) or learned from a\n"
            "      routing protocol (false).", False),
    }),
    IFACES + ".LumatrixInterfaces": record({
        "logical-interface": array(D_LOGICAL, L + "LogicalInterface"),
        "physical-interface": array(D_PHYSICAL, L + "PhysicalInterface"),
        "routes": sub(D_ROUTES, L + "Routes"),
    }),
    L + "LogicalInterface": record({
        "id": sub(D_LOGICAL_ID, L + "logicalinterface.Id"),
        "index": integer("References the system-assigned index of the logical interface.",
                         **{"x-path": "../id/index"}),
        "properties": sub(D_LOGICAL_PROPERTIES, L + "logicalinterface.Properties"),
        "state": sub(D_LOGICAL_STATE, L + "logicalinterface.State"),
    }),
    L + "logicalinterface.Id": record({
        "ifindex": integer(IFINDEX),
        "index": integer("The index of the logical interface. The device has a single logical\n"
                         "       interface, 'local', created by the system with index 1."),
        "name": text("The name of the logical management interface, e.g. 'local'."),
    }),
    L + "logicalinterface.Properties": record({
        "ipv4": sub(D_IPV4, L + "logicalinterface.properties.Ipv4"),
    }),
    L + "logicalinterface.properties.Ipv4": record({
        "admin-state": sub(
            "Whether the IPv4 stack is enabled on the interface. It is always\n"
            "       enabled for the local management interface.",
            TYPEDEFS + ".EnabledDisabledEnum"),
        "apipa-ip-address": text(
            "The IPv4 address and prefix assigned to the interface by Automatic\n"
            "       Private IP Addressing (APIPA)."),
        "backup-gateway": text("The user-configured backup IPv4 gateway on the interface."),
        "dhcp-gateway": text("The DHCP-assigned IPv4 gateway on the interface."),
        "dhcp-ip-address": text("The DHCP-assigned IPv4 address and prefix on the interface."),
        "oper-gateway": text("The operational IPv4 gateway on the interface."),
        "oper-ip-address": text("The operational IPv4 address and prefix on the interface."),
        "user-gateway": text("The user-configured primary IPv4 gateway on the interface."),
        "user-ip-address": text("The user-configured IPv4 address and prefix on the interface."),
    }),
    L + "logicalinterface.State": record({
        "admin-state": sub(ADMIN_STATE, TYPEDEFS + ".EnabledDisabledEnum"),
        "operational-state": sub(OPER_STATE, TYPEDEFS + ".UpDownEnum"),
    }),
    L + "PhysicalInterface": record({
        "id": sub(D_PHYSICAL_ID, L + "physicalinterface.Id"),
        "name": {**text("References the system-assigned name of the interface."),
                 "x-path": "../id/name"},
        "properties": sub(D_PHYSICAL_PROPERTIES, L + "physicalinterface.Properties"),
        "state": sub(D_PHYSICAL_STATE, L + "physicalinterface.State"),
    }),
    L + "physicalinterface.Id": record({
        "description": text("Physical interface description, e.g. 'Management'."),
        "ifindex": integer(IFINDEX),
        "name": text("The predefined, system-assigned name of the port, e.g. DCN, ILAN-1\n"
                     "       or ILAN-2."),
        "type": sub("The type of the port: 'ethernet' for the DCN, ILAN-1 and ILAN-2\n"
                    "       ports, 'serial' for the Console port.", IFACES + ".TypeEnumeration"),
    }),
    L + "physicalinterface.Properties": record({
        "ethernet": sub(D_ETHERNET, IFACES + ".EthernetIfPropertiesGroup"),
        "management": sub(D_MANAGEMENT, IFACES + ".ManagementIfPropertiesGroup"),
    }),
    L + "physicalinterface.State": record({
        "admin-state": sub(ADMIN_STATE, TYPEDEFS + ".EnabledDisabledEnum"),
        "operational-state": sub(OPER_STATE, TYPEDEFS + ".UpDownEnum"),
    }),
    L + "Routes": record({
        "ipv4-static-route": array(D_STATIC_ROUTE, L + "routes.Ipv4StaticRoute"),
    }),
    L + "routes.Ipv4StaticRoute": record({
        "destination": text("The IPv4 destination prefix of the route. Only one static entry is\n"
                            "       supported per distinct destination prefix."),
        "next-hop": array(D_NEXT_HOP, NEXT_HOP),
    }),
    NEXT_HOP: {"allOf": [ref(IFACES + ".RouteNextHopGroup"), NEXT_HOP_OWN]},
}

# The addressable nodes: (path below the root, node name, record, description, key parameter).
# A node with a key parameter is a list: it has a path for adding an entry and one per entry.
INDEX = {"type": "integer", "format": "int64"}
STRING = {"type": "string"}
NODES = [
    ("", "lumatrix-interfaces", IFACES + ".LumatrixInterfaces", D_ROOT, None),
    ("", "logical-interface", L + "LogicalInterface", D_LOGICAL, ("index", INDEX)),
    ("logical-interface={index}/", "id", L + "logicalinterface.Id", D_LOGICAL_ID, None),
    ("logical-interface={index}/", "properties", L + "logicalinterface.Properties",
     D_LOGICAL_PROPERTIES, None),
    ("logical-interface={index}/properties/", "ipv4", L + "logicalinterface.properties.Ipv4",
     D_IPV4, None),
    ("logical-interface={index}/", "state", L + "logicalinterface.State", D_LOGICAL_STATE, None),
    ("", "physical-interface", L + "PhysicalInterface", D_PHYSICAL, ("name", STRING)),
    ("physical-interface={name}/", "id", L + "physicalinterface.Id", D_PHYSICAL_ID, None),
    ("physical-interface={name}/", "properties", L + "physicalinterface.Properties",
     D_PHYSICAL_PROPERTIES, None),
    ("physical-interface={name}/properties/", "ethernet", IFACES + ".EthernetIfPropertiesGroup",
     D_ETHERNET, None),
    ("physical-interface={name}/properties/", "management",
     IFACES + ".ManagementIfPropertiesGroup", D_MANAGEMENT, None),
    ("physical-interface={name}/", "state", L + "physicalinterface.State", D_PHYSICAL_STATE, None),
    ("", "routes", L + "Routes", D_ROUTES, None),
    ("routes/", "ipv4-static-route", L + "routes.Ipv4StaticRoute", D_STATIC_ROUTE,
     ("destination", STRING)),
    ("routes/ipv4-static-route={destination}/", "next-hop", NEXT_HOP, D_NEXT_HOP,
     ("index", INDEX)),
]
ROOT = "/data/lumatrix-interfaces/"

def path_parameter(key, kind, list_name):
    return {**kind, "description": "Id of " + list_name, "name": key, "in": "path",
            "required": True}


def outer_parameters(prefix):
    """The path parameters of the lists that a path below the root passes through."""
    params = []
    for piece in prefix.split("/"):
        if "=" in piece:
            list_name, key = piece.split("=")
            kind = next(n[4][1] for n in NODES if n[1] == list_name)
            params.append(path_parameter(key.strip("{}"), kind, list_name))
    return params


def operation(method, record_name, description, path_params):
    summary = {"get": "returns ", "put": "creates or updates ", "post": "creates ",
               "delete": "removes "}[method]
    op = {"description": description, "tags": [TAG], "summary": summary + record_name}
    params = list(path_params)
    if method in ("put", "post"):
        purpose = " to be added or updated" if method == "put" else " to be added to list"
        params.append({"description": record_name + purpose,
                       "name": record_name + ".body-param", "in": "body",
                       "schema": ref(record_name + "Wrapper")})
    if params:
        op["parameters"] = params
    op["responses"] = {
        "get": {"200": {"description": record_name, "schema": ref(record_name + "Wrapper")},
                "400": {"description": "Internal error"}},
        "put": {"201": {"description": "Object created"},
                "204": {"description": "Object modified"},
                "400": {"description": "Internal error"}},
        "post": {"201": {"description": "Object created"},
                 "400": {"description": "Internal error"},
                 "409": {"description": "Object already exists"}},
        "delete": {"204": {"description": "Object deleted"},
                   "400": {"description": "Internal error"}},
    }[method]
    return op


def path_item(methods, record_name, description, path_params):
    return {m: operation(m, record_name, description, path_params) for m in methods}


def build_paths():
    paths = {}
    for prefix, name, record_name, description, key in NODES:
        outer = outer_parameters(prefix)
        # The root node is the API's base path itself, not a node below it.
        base = ROOT[:-1] if name == "lumatrix-interfaces" else ROOT + prefix + name
        if key is None:
            paths[base + "/"] = path_item(("get", "put", "post", "delete"), record_name,
                                          description, outer)
            continue
        key_name, kind = key
        paths[base + "/"] = path_item(("post",), record_name, description, outer)
        paths[base + "={" + key_name + "}/"] = path_item(
            ("get", "put", "delete"), record_name, description,
            outer + [path_parameter(key_name, kind, name)])
    return dict(sorted(paths.items()))


def build_definitions(flat):
    definitions = dict(RECORDS)
    for _, name, record_name, _, _ in NODES:
        definitions[record_name + "Wrapper"] = {"properties": {name: ref(record_name)}}
    if flat:
        definitions[NEXT_HOP] = {"allOf": [ref(IFACES + ".RouteNextHopGroup"),
                                           ref(NEXT_HOP_OWN_PART)]}
        definitions[NEXT_HOP_OWN_PART] = {**NEXT_HOP_OWN, SOURCE_PACKAGE_EXTENSION: "models"}
    return dict(sorted(definitions.items()))


def build_document(flat):
    return {
        "consumes": [MEDIA_TYPE],
        "produces": [MEDIA_TYPE],
        "swagger": "2.0",
        "info": {
            "description": "This module defines Ethernet and IP management interfaces support for\n"
                           "     Orvex's Lumatrix Platform.",
            "title": "orvex-lumatrix-interfaces API",
            "version": "1.0",
        },
        "host": "localhost:1234",
        "paths": build_paths(),
        "definitions": build_definitions(flat),
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for file_name, flat in (("swagger.json", False), ("flat_swagger.json", True)):
        text_form = json.dumps(build_document(flat), indent=2, ensure_ascii=True)
        with open(os.path.join(here, file_name), "w", encoding="ascii", newline="") as out:
            out.write(text_form)


if __name__ == "__main__":
    main()
