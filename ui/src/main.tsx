import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { apply_theme, read_stored_theme } from './appearance/themes';
import { RootBoundary } from './shell/Boundaries';
import { App } from './shell/App';
import './styles/index.css';

apply_theme(read_stored_theme());

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <RootBoundary>
      <App />
    </RootBoundary>
  </StrictMode>,
);
