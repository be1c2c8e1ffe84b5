// Checks Kubernetes manifests offline against the Kubernetes object schema (the validators that
// kubernetes-models generates from the API's OpenAPI document), flags every field that the
// schema does not know (the validators let those pass, so each object is read through a proxy
// that records which fields the validator looked at), and checks the pod templates against the
// restricted Pod Security profile, for an unused service account token and for emptyDir
// volumes without a size limit.
// Usage: node validate.mjs MODULES_DIR FILE.yaml...   Prints one line per problem; exit 1 if any.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [modules, ...files] = process.argv.slice(2);
const require = createRequire(path.join(modules, "index.js"));
const yaml = require("js-yaml");
const schemas = path.join(modules, "kubernetes-models", "_schemas");

// "apps/v1" + "Deployment" -> IoK8sApiAppsV1Deployment; "v1" + "PersistentVolumeClaim" ->
// IoK8sApiCoreV1PersistentVolumeClaim.
function validatorFor(apiVersion, kind) {
  const [group, version] = apiVersion.includes("/") ? apiVersion.split("/") : ["core", apiVersion];
  const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);
  const name = `IoK8sApi${cap(group.split(".")[0])}${cap(version)}${kind}`;
  return require(path.join(schemas, `${name}.js`)).validate;
}

// A copy of `value` in which every object records the fields read from it.
function tracked(value, at, objects) {
  if (value === null || typeof value !== "object") return value;
  const read = new Set();
  const copy = Array.isArray(value)
    ? value.map((v, i) => tracked(v, `${at}/${i}`, objects))
    : Object.fromEntries(Object.entries(value).map(([k, v]) => [k, tracked(v, `${at}/${k}`, objects)]));
  if (!Array.isArray(value)) objects.push({ at, keys: Object.keys(value), read });
  return new Proxy(copy, {
    get(target, key, receiver) {
      if (typeof key === "string") read.add(key);
      return Reflect.get(target, key, receiver);
    },
  });
}

// The restricted profile's rules that a pod template's pod spec can break.
function restricted(podSpec) {
  const problems = [];
  const pod = podSpec.securityContext ?? {};
  const all = [...(podSpec.initContainers ?? []), ...(podSpec.containers ?? [])];
  for (const c of all) {
    const sc = c.securityContext ?? {};
    const where = `container ${c.name}`;
    if ((sc.runAsNonRoot ?? pod.runAsNonRoot) !== true) problems.push(`${where}: runAsNonRoot is not true`);
    if ((sc.runAsUser ?? pod.runAsUser) === 0) problems.push(`${where}: runAsUser 0`);
    if (sc.allowPrivilegeEscalation !== false) problems.push(`${where}: allowPrivilegeEscalation is not false`);
    if (sc.privileged) problems.push(`${where}: privileged`);
    const drop = sc.capabilities?.drop ?? [];
    if (!drop.includes("ALL")) problems.push(`${where}: capabilities do not drop ALL`);
    const add = sc.capabilities?.add ?? [];
    if (add.some((a) => a !== "NET_BIND_SERVICE")) problems.push(`${where}: adds capabilities ${add}`);
    const seccomp = (sc.seccompProfile ?? pod.seccompProfile)?.type;
    if (!["RuntimeDefault", "Localhost"].includes(seccomp)) problems.push(`${where}: no seccompProfile`);
    if (sc.readOnlyRootFilesystem !== true) problems.push(`${where}: root file system not read-only`);
  }
  const allowed = ["configMap", "csi", "downwardAPI", "emptyDir", "ephemeral", "persistentVolumeClaim", "projected", "secret"];
  for (const v of podSpec.volumes ?? []) {
    const type = Object.keys(v).find((k) => k !== "name");
    if (!allowed.includes(type)) problems.push(`volume ${v.name}: type ${type} is not allowed`);
  }
  if (podSpec.hostNetwork || podSpec.hostPID || podSpec.hostIPC) problems.push("uses a host namespace");
  return problems;
}

// What the pods are given beyond the profile: no credentials that nothing in them uses, and no
// scratch volume that can fill the node's disk.
function leastGiven(podSpec) {
  const problems = [];
  if (podSpec.automountServiceAccountToken !== false) {
    problems.push("a service account token is mounted: automountServiceAccountToken is not false");
  }
  for (const v of podSpec.volumes ?? []) {
    if (v.emptyDir && !v.emptyDir.sizeLimit) problems.push(`volume ${v.name}: emptyDir has no sizeLimit`);
  }
  return problems;
}

let failures = 0;
for (const file of files) {
  yaml.loadAll(readFileSync(file, "utf8"), (doc) => {
    if (!doc) return;
    const name = `${file}: ${doc.kind} ${doc.metadata?.name}`;
    const objects = [];
    const validate = validatorFor(doc.apiVersion, doc.kind);
    const problems = [];
    if (!validate(tracked(doc, "", objects))) {
      for (const e of validate.errors) problems.push(`${e.instancePath || "/"}: ${e.message ?? `${e.keyword} ${JSON.stringify(e.params)}`}`);
    }
    for (const o of objects) {
      for (const k of o.keys) if (!o.read.has(k)) problems.push(`${o.at}/${k}: no such field`);
    }
    const pod = doc.spec?.template?.spec;
    if (pod) problems.push(...restricted(pod), ...leastGiven(pod));
    for (const p of problems) console.log(`${name}: ${p}`);
    if (problems.length === 0) {
      console.log(`${name}: valid${pod ? ", restricted profile met, no token mounted, scratch volumes limited" : ""}`);
    }
    failures += problems.length;
  });
}
process.exit(failures === 0 ? 0 : 1);
