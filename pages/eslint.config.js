// ESLint for the pages: the recommended JavaScript and TypeScript rules and the rules of hooks.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // A rest pattern that leaves out a field names the field it drops.
      "@typescript-eslint/no-unused-vars": ["error", { ignoreRestSiblings: true }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.flat.recommended.rules,
      // The pages are not built with the React Compiler. These rules judge code for it and flag
      // what the pages do on purpose: a ref that holds the latest value of a prop or callback for
      // listeners and timers, state reset in an effect when what it belongs to changes, the clock
      // read while rendering, and tables whose functions the compiler cannot memoize.
      "react-hooks/refs": "off",
      "react-hooks/set-state-in-effect": "off",
      "react-hooks/purity": "off",
      "react-hooks/immutability": "off",
      "react-hooks/incompatible-library": "off",
      // Missing dependencies are faults to fix, not hints.
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["e2e/**/*.{ts,mjs}", "scripts/**/*.mjs", "*.config.{js,ts}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
