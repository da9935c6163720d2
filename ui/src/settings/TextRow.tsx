// One labelled text row of the Settings dialog; the field keeps its text as typed.
export function TextRow(props: { label: string; value: string | null; placeholder?: string; type?: string; onChange: (value: string) => void }) {
  return (
    <label className="set-row">
      <span className="set-label">{props.label}</span>
      <input
        type={props.type ?? 'text'}
        value={props.value ?? ''}
        placeholder={props.placeholder}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}
