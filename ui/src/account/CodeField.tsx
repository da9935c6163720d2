import type { Ref } from 'react';

interface Props {
  inputRef: Ref<HTMLInputElement>;
  value: string;
  onChange: (value: string) => void;
  error: string | null | undefined;
  placeholder?: string;
  disabled?: boolean;
}

/** The "Authentication code" field of the sign-in form and the step-up dialog. */
export function CodeField({ inputRef, value, onChange, error, placeholder, disabled }: Props) {
  return (
    <label className="field">
      <span>Authentication code</span>
      <input
        ref={inputRef}
        autoFocus
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder={placeholder}
        disabled={disabled}
        value={value}
        aria-invalid={error ? true : undefined}
        onChange={(e) => onChange(e.target.value)}
      />
      {error && (
        <span className="field-err" role="alert">
          {error}
        </span>
      )}
    </label>
  );
}
