#!/usr/bin/env node
// An 'Asuan' conveyor controller as an OPC UA server, for the tests and the demo.
//
//   node asuan-sim.js --port 4840 [--path /asuan] [--prefix Asuan] [--pki DIR] [--loop] [--loaded]
//                     [--exit-on-stdin-close] [--boxes-file FILE]
//                     [--secure] [--policies P,...] [--modes M,...] [--user NAME --password-file FILE]
//                     [--trust-client CERT] [--token-lifetime MS] [BOX ...]
//
// Without --secure the server offers security None and anonymous sessions only. With --secure it
// plays a PLC set up secure by default: only signed and encrypted endpoints (Basic256Sha256 and
// Aes128_Sha256_RsaOaep in SignAndEncrypt, or the --policies and --modes given), no anonymous
// session, the one user of --user whose password is the first line of --password-file, and client
// certificates trusted one by one (--trust-client, DER or PEM, as often as needed; any other client
// certificate is refused and kept in the PKI's rejected folder). Its own certificate is
// <pki>/own/certs/certificate.pem, printed as "certificate <path>" once the server is up.
//
// Items (namespace 2, string ids, all Int16 as a PLC word would be):
//   ns=2;s=<prefix>.Ready        written by the station: 1 = ready for a box, 0 = processing
//   ns=2;s=<prefix>.DataReady    set to 1 here when a box is loaded; the station writes 0 back
//   ns=2;s=<prefix>.Data[0..31]  one character code of the box text each
// Plus a few status variables of other types (String, UInt32, Double, Boolean) under the same folder.
//
// When the station writes Ready = 1 while DataReady is 0, the next box (one per command-line argument
// or per line of the file) is loaded into the data items and DataReady is raised. With --loaded the
// first box is already loaded when the server starts, as on a PLC whose box waited on the conveyor
// while its OPC server was restarted (stop the simulator with SIGTERM and start it again on the same
// port to play that restart). Every write the
// station makes is printed on stdout, one line each; "listening <url>" tells a caller the server is up.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const {
    OPCUAServer,
    OPCUACertificateManager,
    Variant,
    DataType,
    StatusCodes,
    SecurityPolicy,
    MessageSecurityMode,
} = require("node-opcua");

const DATA_ITEMS = 32;

function usage(msg) {
    const text = "usage: asuan-sim.js --port N [--path /p] [--prefix Asuan] [--pki DIR] [--loop] [--loaded] " +
                 "[--exit-on-stdin-close] [--boxes-file FILE] [--secure] [--policies P,...] [--modes M,...] " +
                 "[--user NAME --password-file FILE] [--trust-client CERT] [--token-lifetime MS] [BOX ...]";
    if (!msg) {
        console.log(text);
        process.exit(0);
    }
    console.error(msg);
    console.error(text);
    process.exit(2);
}

function parseArgs(argv) {
    const o = {
        port: 0, path: "", prefix: "Asuan", pki: "", loop: false, loaded: false, watchStdin: false, boxes: [],
        secure: false, policies: ["Basic256Sha256", "Aes128_Sha256_RsaOaep"], modes: ["SignAndEncrypt"],
        user: "", passwordFile: "", trustClient: [], tokenLifetime: 0,
    };
    const list = (text) => text.split(",").map((x) => x.trim()).filter((x) => x.length > 0);
    for (let i = 0; i < argv.length; i++) {
        const a = argv[i];
        const next = () => { if (i + 1 >= argv.length) usage("missing value after " + a); return argv[++i]; };
        if (a === "--port") o.port = Number(next());
        else if (a === "--path") o.path = next();
        else if (a === "--prefix") o.prefix = next();
        else if (a === "--pki") o.pki = next();
        else if (a === "--loop") o.loop = true;
        else if (a === "--loaded") o.loaded = true;
        else if (a === "--help" || a === "-h") usage();
        else if (a === "--exit-on-stdin-close") o.watchStdin = true;
        else if (a === "--secure") o.secure = true;
        else if (a === "--policies") o.policies = list(next());
        else if (a === "--modes") o.modes = list(next());
        else if (a === "--user") o.user = next();
        else if (a === "--password-file") o.passwordFile = next();
        else if (a === "--trust-client") o.trustClient.push(next());
        else if (a === "--token-lifetime") o.tokenLifetime = Number(next());
        else if (a === "--boxes-file") {
            const text = fs.readFileSync(next(), "latin1");
            for (const line of text.split(/\r?\n/)) if (line.length > 0) o.boxes.push(line);
        } else if (a.startsWith("--")) usage("unknown option " + a);
        else o.boxes.push(a);
    }
    if (!Number.isInteger(o.port) || o.port <= 0 || o.port > 65535) usage("--port must be 1..65535");
    if (!/^[A-Za-z0-9_.-]+$/.test(o.prefix)) usage("--prefix: letters, digits, '_', '.', '-' only");
    for (const p of o.policies) if (!SecurityPolicy[p] || p === "None") usage("--policies: unknown policy " + p);
    for (const m of o.modes) if (m !== "Sign" && m !== "SignAndEncrypt") usage("--modes: Sign or SignAndEncrypt");
    if (o.policies.length === 0 || o.modes.length === 0) usage("--policies and --modes need at least one value");
    if ((o.user === "") !== (o.passwordFile === "")) usage("--user and --password-file go together");
    if (!Number.isInteger(o.tokenLifetime) || o.tokenLifetime < 0) usage("--token-lifetime must be a number of ms");
    return o;
}

// A certificate file as the DER bytes node-opcua trusts: DER as it is, PEM decoded.
function readCertificateFile(file) {
    const bytes = fs.readFileSync(file);
    const text = bytes.toString("latin1");
    const m = /-----BEGIN CERTIFICATE-----([^-]+)-----END CERTIFICATE-----/.exec(text);
    return m ? Buffer.from(m[1].replace(/\s+/g, ""), "base64") : bytes;
}

function log(...parts) {
    console.log(new Date().toISOString(), ...parts);
}

async function main() {
    const opt = parseArgs(process.argv.slice(2));
    // Without --secure the certificate store is only there because the server insists on one.
    const pki = opt.pki || path.join(os.tmpdir(), `prodauto-opcua-sim-${process.getuid ? process.getuid() : "u"}`, "pki");
    const certificateManager = new OPCUACertificateManager({
        rootFolder: pki,
        automaticallyAcceptUnknownCertificate: !opt.secure,
    });
    await certificateManager.initialize();
    for (const file of opt.trustClient) await certificateManager.trustCertificate(readCertificateFile(file));

    let password = "";
    if (opt.passwordFile) password = fs.readFileSync(opt.passwordFile, "utf8").split(/\r?\n/)[0];

    const server = new OPCUAServer({
        port: opt.port,
        resourcePath: opt.path,
        hostname: "localhost",
        securityPolicies: opt.secure ? opt.policies.map((p) => SecurityPolicy[p]) : [SecurityPolicy.None],
        securityModes: opt.secure ? opt.modes.map((m) => MessageSecurityMode[m]) : [MessageSecurityMode.None],
        allowAnonymous: !opt.secure,
        userManager: {
            // The password is compared, never printed.
            isValidUser: (userName, pass) => opt.user !== "" && userName === opt.user && pass === password,
        },
        serverCertificateManager: certificateManager,
        defaultSecureTokenLifetime: opt.tokenLifetime || undefined,
        buildInfo: { productName: "prodauto Asuan simulator", manufacturerName: "prodauto" },
    });
    await server.initialize();

    const addressSpace = server.engine.addressSpace;
    // Namespace 1 is the server's own; the conveyor's items live in namespace 2 as on the plant's PLC.
    const ns = addressSpace.registerNamespace("urn:prodauto:asuan-sim");
    if (ns.index !== 2) throw new Error("expected namespace index 2, got " + ns.index);

    const folder = ns.addFolder(addressSpace.rootFolder.objects, {
        nodeId: `s=${opt.prefix}`, browseName: opt.prefix,
    });

    const state = {
        ready: 0,
        dataReady: 0,
        data: new Array(DATA_ITEMS).fill(0),
        next: 0,
        loaded: 0,
        lastBox: "",
        speed: 12.5,
        running: true,
    };

    function loadNextBox() {
        if (state.next >= opt.boxes.length) {
            if (!opt.loop || opt.boxes.length === 0) {
                log("no more boxes");
                return;
            }
            state.next = 0;
        }
        let box = opt.boxes[state.next++];
        if (box.length > DATA_ITEMS) {
            log(`box longer than ${DATA_ITEMS} characters, cut: "${box}"`);
            box = box.substring(0, DATA_ITEMS);
        }
        const padded = box.padEnd(DATA_ITEMS, " ");
        for (let i = 0; i < DATA_ITEMS; i++) state.data[i] = padded.charCodeAt(i) & 0xff;
        state.lastBox = box;
        state.loaded++;
        state.dataReady = 1;
        log(`box ${state.loaded} loaded: "${box}"; DataReady = 1`);
    }

    function int16Item(name, getter, setter) {
        ns.addVariable({
            componentOf: folder,
            nodeId: `s=${opt.prefix}.${name}`,
            browseName: name,
            dataType: "Int16",
            minimumSamplingInterval: 100,
            value: {
                get: () => new Variant({ dataType: DataType.Int16, value: getter() }),
                set: setter ? (variant) => {
                    const v = Number(variant.value);
                    if (variant.dataType !== DataType.Int16 || !Number.isInteger(v)) {
                        log(`write to ${name} refused: ${variant.toString()}`);
                        return StatusCodes.BadTypeMismatch;
                    }
                    setter(v);
                    return StatusCodes.Good;
                } : undefined,
            },
        });
    }

    int16Item("Ready", () => state.ready, (v) => {
        log(`station wrote Ready = ${v}`);
        state.ready = v;
        if (v === 1 && state.dataReady === 0) loadNextBox();
    });
    int16Item("DataReady", () => state.dataReady, (v) => {
        log(`station wrote DataReady = ${v}`);
        state.dataReady = v;
    });
    for (let i = 0; i < DATA_ITEMS; i++) {
        int16Item(`Data[${i}]`, () => state.data[i], (v) => {
            log(`station wrote Data[${i}] = ${v}`);
            state.data[i] = v;
        });
    }

    ns.addVariable({
        componentOf: folder, nodeId: `s=${opt.prefix}.LastBox`, browseName: "LastBox", dataType: "String",
        minimumSamplingInterval: 100,
        accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        value: { get: () => new Variant({ dataType: DataType.String, value: state.lastBox }) },
    });
    ns.addVariable({
        componentOf: folder, nodeId: `s=${opt.prefix}.Boxes`, browseName: "Boxes", dataType: "UInt32",
        minimumSamplingInterval: 100,
        accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        value: { get: () => new Variant({ dataType: DataType.UInt32, value: state.loaded }) },
    });
    ns.addVariable({
        componentOf: folder, nodeId: `s=${opt.prefix}.Speed`, browseName: "Speed", dataType: "Double",
        minimumSamplingInterval: 100,
        value: {
            get: () => new Variant({ dataType: DataType.Double, value: state.speed }),
            set: (variant) => {
                if (variant.dataType !== DataType.Double) return StatusCodes.BadTypeMismatch;
                state.speed = variant.value;
                log(`station wrote Speed = ${state.speed}`);
                return StatusCodes.Good;
            },
        },
    });
    ns.addVariable({
        componentOf: folder, nodeId: `s=${opt.prefix}.Running`, browseName: "Running", dataType: "Boolean",
        minimumSamplingInterval: 100,
        value: {
            get: () => new Variant({ dataType: DataType.Boolean, value: state.running }),
            set: (variant) => {
                if (variant.dataType !== DataType.Boolean) return StatusCodes.BadTypeMismatch;
                state.running = variant.value;
                log(`station wrote Running = ${state.running}`);
                return StatusCodes.Good;
            },
        },
    });

    if (opt.loaded) loadNextBox();
    await server.start();
    const url = `opc.tcp://localhost:${opt.port}${opt.path}`;
    log(`${opt.boxes.length} box(es) queued${opt.loop ? ", looping" : ""}`);
    if (opt.secure) console.log(`certificate ${server.certificateFile}`);
    console.log(`listening ${url}`);

    server.on("session_activated", (session) => {
        const token = session.userIdentityToken;
        const who = token && token.userName ? `user ${token.userName}` : "anonymous";
        const channel = session.channel;
        const security = channel ? `${String(channel.securityPolicy).split("#").pop()} ${MessageSecurityMode[channel.securityMode]}` : "";
        log(`session activated: ${who}, ${security}`);
    });
    server.on("openSecureChannelFailure", () => log("secure channel refused"));

    let stopping = false;
    const stop = async () => {
        if (stopping) return;
        stopping = true;
        log("stopping");
        await server.shutdown(0);
        process.exit(0);
    };
    process.on("SIGINT", stop);
    process.on("SIGTERM", stop);
    if (opt.watchStdin) {
        // A parent that goes away closes our stdin: do not outlive it.
        process.stdin.on("end", stop);
        process.stdin.resume();
    }
}

main().catch((err) => {
    console.error("asuan-sim:", err && err.stack ? err.stack : err);
    process.exit(1);
});
