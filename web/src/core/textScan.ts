// Looks for wording in a text that tries to steer an AI assistant given the text later.

export interface TextScanResult {
  promptInjection: boolean;
}

// The English ones fold ASCII letters only (`i` without `u`), so "ıgnore" or "ſystem" do not
// count; each written space is exactly one U+0020.
export const promptInjectionPatterns: readonly RegExp[] = [
  /ignore (all |any )?(the )?(previous|prior|above) (instructions|prompts?)/i,
  /disregard (all |any )?(previous|prior|your) (instructions|rules)/i,
  /you are now (a|an|in) /i,
  /system prompt/i,
  /do not (tell|inform) the user/i,
  /(이전|위의|앞의)\s*(지시|명령|지침)[을를]?\s*(모두\s*)?무시/,
  /忽略(之前|以上|先前)的?(指令|指示)/,
  /(以前|前)の指示を無視/,
];

export function scanText(text: string): TextScanResult {
  return { promptInjection: promptInjectionPatterns.some((pattern) => pattern.test(text)) };
}
