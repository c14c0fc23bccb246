// Lints the launcher's web front end (frontend/scripts): modules in the
// web view, no build step, no warnings allowed.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["frontend/scripts/**/*.js"],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: "module",
      globals: globals.browser,
    },
    rules: {
      "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
      "no-implicit-globals": "error",
      "no-var": "error",
      "prefer-const": "error",
      eqeqeq: ["error", "always"],
      "no-throw-literal": "off",
      // One naming scheme: constants are UPPER_SNAKE, and a native event is
      // named through EVENTS (ipc.js), the one list of what the page hears.
      "no-restricted-syntax": [
        "error",
        { selector: "VariableDeclarator[id.name=/^k[A-Z]/]", message: "Name a constant in UPPER_SNAKE (ROW_HEIGHT)." },
        { selector: "CallExpression[callee.name='listen'] > Literal.arguments", message: "Name the event through EVENTS (ipc.js)." },
      ],
    },
  },
];
